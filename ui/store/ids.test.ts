// The record id rule: 15 characters of [a-z0-9], each uniform, with no modulo bias.
import { describe, expect, it } from "vitest";
import { generateId, hasRecordIdLength, ID_ALPHABET, idForCreate } from "./ids";

describe("generateId", () => {
  it("makes 15 characters of the 36 symbols", () => {
    for (let i = 0; i < 1000; i++) expect(generateId()).toMatch(/^[a-z0-9]{15}$/);
  });

  it("maps each accepted byte value to one symbol, 7 values per symbol, and rejects bytes 252 to 255", () => {
    const constant = (b: number) => (bytes: Uint8Array) => void bytes.fill(b);
    const preimages = new Map<string, number>();
    for (let b = 0; b < 252; b++) {
      const id = generateId(constant(b));
      expect(id).toBe(id[0].repeat(15));
      preimages.set(id[0], (preimages.get(id[0]) ?? 0) + 1);
    }
    expect(preimages.size).toBe(36);
    expect(new Set(preimages.values())).toEqual(new Set([7]));
    for (const high of [252, 253, 254, 255]) {
      let calls = 0;
      // First buffer holds only the rejected value, the second only 1 ("b").
      const id = generateId((bytes) => void bytes.fill(calls++ === 0 ? high : 1));
      expect({ id, calls }).toEqual({ id: "b".repeat(15), calls: 2 });
    }
  });

  it("draws each position uniformly (chi-square over 36 symbols, generous fixed bound)", () => {
    const N = 20_000;
    const perPosition = Array.from({ length: 15 }, () => new Map<string, number>());
    for (let i = 0; i < N; i++) {
      const id = generateId();
      for (let p = 0; p < 15; p++) perPosition[p].set(id[p], (perPosition[p].get(id[p]) ?? 0) + 1);
    }
    const chiSquare = (counts: Map<string, number>, total: number) => {
      let chi = 0;
      for (const symbol of ID_ALPHABET) chi += ((counts.get(symbol) ?? 0) - total / 36) ** 2 / (total / 36);
      return chi;
    };
    // 35 degrees of freedom: the statistic averages 35 and passes 110 with a chance near one in a billion.
    for (const counts of perPosition) expect(chiSquare(counts, N)).toBeLessThan(110);
    // Over all 300,000 symbols a plain modulo mapping (a to d drawn 8/256 instead of 7/256) scores about 600.
    const all = new Map<string, number>();
    for (const counts of perPosition) for (const [k, v] of counts) all.set(k, (all.get(k) ?? 0) + v);
    expect(chiSquare(all, N * 15)).toBeLessThan(110);
  });

  it.each([
    { id: "abcdefghijklmno", kept: true },
    { id: "abcdefghijklmnopqrst", kept: false },
    { id: "abc", kept: false },
    { id: "", kept: false },
    { id: undefined, kept: false },
    { id: 123456789012345, kept: false },
  ])("a create keeps id $id: $kept", ({ id, kept }) => {
    expect(hasRecordIdLength(id)).toBe(kept);
    const chosen = idForCreate(id);
    expect(chosen).toHaveLength(15);
    if (kept) expect(chosen).toBe(id);
    else expect(chosen).not.toBe(id);
  });
});
