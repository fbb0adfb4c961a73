// What the download, live and presence operations work with: one device's local database, backend client, queue
// replay and local storage. The page passes its singletons; tests pass one set per simulated device.
import type PocketBase from "pocketbase";
import type { QuilloGestionDB } from "../db";

// The part of the web view's local storage that presence uses.
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SyncDeps {
  db: QuilloGestionDB;
  pb: PocketBase;
  // Replays the offline queue; guarded against overlapping runs by its owner.
  syncToCloud: () => Promise<void>;
  storage?: KeyValueStorage;
}

// An in-memory stand-in where the platform has no local storage (Node); kept per process like the real one.
const memory = new Map<string, string>();
const memoryStorage: KeyValueStorage = {
  getItem: (key) => memory.get(key) ?? null,
  setItem: (key, value) => void memory.set(key, value),
};

export function storageOf(deps: SyncDeps): KeyValueStorage {
  if (deps.storage) return deps.storage;
  const platform = (globalThis as { localStorage?: KeyValueStorage }).localStorage;
  return platform ?? memoryStorage;
}
