// The moments at which the page's upload queue runs: after the repair at load, at every "online" event and every
// few minutes, until stopped.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installUploadMoments, RETRY_INTERVAL_MS } from "./moments";

afterEach(() => {
  vi.useRealTimers();
});

describe("upload moments", () => {
  it("repairs then runs at load, runs on 'online' and every few minutes, and stops when asked", async () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    const images = {
      repairLocalUrls: vi.fn(async () => void calls.push("repair")),
      processUploadQueue: vi.fn(async () => void calls.push("run")),
    };
    const target = new EventTarget();
    const stop = installUploadMoments(images, target);
    await vi.waitFor(() => expect(calls).toEqual(["repair", "run"]));

    target.dispatchEvent(new Event("online"));
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(RETRY_INTERVAL_MS);
    expect(calls).toEqual(["repair", "run", "run", "run"]);

    stop();
    target.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(3 * RETRY_INTERVAL_MS);
    expect(calls).toHaveLength(4);
  });

  it("does nothing without a page (a Node process runs the queue itself)", () => {
    const images = { repairLocalUrls: vi.fn(async () => {}), processUploadQueue: vi.fn(async () => {}) };
    installUploadMoments(images, undefined)();
    expect(images.repairLocalUrls).not.toHaveBeenCalled();
  });
});
