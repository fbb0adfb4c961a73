// Test helpers for the sync operations: one simulated device (its own local database, backend client and storage)
// and a wait for a condition reached through asynchronous events (live messages, background writes).
import type PocketBase from "pocketbase";
import { QuilloGestionDB } from "../db";
import type { KeyValueStorage, SyncDeps } from "./deps";

let devices = 0;

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
}

// A device with a fresh database of its own; the queue replay does nothing unless one is handed in.
export function testDevice(
  pb: PocketBase,
  syncToCloud: () => Promise<void> = async () => {},
): SyncDeps & {
  db: QuilloGestionDB;
  storage: ReturnType<typeof memoryStorage>;
} {
  devices += 1;
  const db = new QuilloGestionDB(`QuilloGestionDB-test-${process.pid}-${devices}`);
  return { db, pb, syncToCloud, storage: memoryStorage() };
}

// Polls `check` until it holds; the limit only keeps a lost event from hanging the run.
export async function waitFor(check: () => boolean | Promise<boolean>, what: string, limitMs = 15_000): Promise<void> {
  const giveUp = Date.now() + limitMs;
  while (Date.now() < giveUp) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`still waiting for ${what}`);
}
