import { describe, expect, it } from "vitest";
import { makeTestPdf, toBase64 } from "./testPdf";

describe("makeTestPdf", () => {
  it("writes a cross-reference table whose offsets point at each object", () => {
    const text = new TextDecoder().decode(makeTestPdf(["Quillo Gestion", "Page (essai) \\ 1"]));
    expect(text.startsWith("%PDF-1.4\n")).toBe(true);
    const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    expect(text.slice(startxref, startxref + 5)).toBe("xref\n");
    const entries = text.slice(startxref).split("\n").slice(3, 8);
    entries.forEach((entry, i) => {
      const offset = Number(entry.slice(0, 10));
      expect(text.slice(offset, offset + 8)).toBe(`${i + 1} 0 obj\n`);
    });
    expect(text).toContain("(Page \\(essai\\) \\\\ 1) Tj");
  });

  it("declares the exact length of its content stream", () => {
    const text = new TextDecoder().decode(makeTestPdf(["a", "b"]));
    const m = /<< \/Length (\d+) >>\nstream\n([\s\S]*?)\nendstream/.exec(text)!;
    expect(m[2].length).toBe(Number(m[1]));
  });
});

describe("toBase64", () => {
  it.each([
    [[], ""],
    [[0], "AA=="],
    [[0xff, 0xfe], "//4="],
    [[1, 2, 3], "AQID"],
  ])("encodes %j as %s", (bytes, expected) => {
    expect(toBase64(new Uint8Array(bytes))).toBe(expected);
  });

  it("encodes large buffers without overflowing the argument list", () => {
    const bytes = new Uint8Array(300_000).map((_, i) => i % 256);
    expect(Buffer.from(toBase64(bytes), "base64").equals(Buffer.from(bytes))).toBe(true);
  });
});
