// Fault injection for the sync tests: a seeded random source, and a fetch for one simulated device that fails on
// purpose (device offline, request lost before the server saw it, answer lost after the server applied it). The
// backend client of the device is given this fetch for every request it sends.
import type PocketBase from "pocketbase";

// mulberry32: small, fast and good enough to drive a test from a 32-bit seed.
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface NetworkFaults {
  // Every request fails at once, as with no network.
  offline: boolean;
  // Share of requests that fail: half of them before reaching the server, half after it answered.
  failRate: number;
  injected: { offline: number; requestLost: number; answerLost: number };
}

export function networkFaults(): NetworkFaults {
  return { offline: false, failRate: 0, injected: { offline: 0, requestLost: 0, answerLost: 0 } };
}

// Makes every request of `pb` go through a fetch that fails as `faults` and `random` say.
export function injectNetworkFaults(pb: PocketBase, faults: NetworkFaults, random: () => number): void {
  const faultyFetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    if (faults.offline) {
      faults.injected.offline += 1;
      throw new TypeError("fetch failed (injected: device offline)");
    }
    const draw = random();
    if (draw < faults.failRate / 2) {
      faults.injected.requestLost += 1;
      throw new TypeError("fetch failed (injected: request lost)");
    }
    const response = await fetch(input, init);
    if (draw < faults.failRate) {
      faults.injected.answerLost += 1;
      await response.body?.cancel();
      throw new TypeError("fetch failed (injected: answer lost)");
    }
    return response;
  };
  pb.beforeSend = (url, options) => ({ url, options: { ...options, fetch: faultyFetch } });
}
