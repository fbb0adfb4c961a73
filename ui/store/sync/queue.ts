// The offline queue: every server write that failed waits in `syncQueue` and is replayed in timestamp order (equal
// timestamps in the order they were added) when the network is back. Replays never overlap: a replay asked for
// while one runs waits for it and then makes one more pass for everybody who asked meanwhile, so no entry is sent
// twice by two replays and nothing queued during a replay waits for the next network event.
import type PocketBase from "pocketbase";
import type { QuilloGestionDB } from "../db";
import { formatPbError, isNotFound } from "../errors";
import { createRecord, updateRecord } from "../pb";
import type { QueueAction, SyncQueueEntry } from "../records";
import { toRemoteQueueData } from "../recordsMapping";
import { onNetworkMoments, pageWindow, reportsOffline, type NetworkEvents } from "./network";
import { createRecordOrder, type RecordOrder } from "./order";

export { reportsOffline } from "./network";

export type Fields = Record<string, unknown>;

// One device's local database and backend client: the page's singletons, or one pair per simulated device.
export interface StoreDeps {
  db: QuilloGestionDB;
  pb: PocketBase;
}

export interface OfflineQueue {
  addToSyncQueue(collection: string, action: QueueAction, data: Fields): Promise<void>;
  // The server write of an entity operation, in order with the record's other writes (./order.ts).
  deliver: RecordOrder["deliver"];
  processQueueItem(entry: SyncQueueEntry): Promise<void>;
  syncToCloud(): Promise<void>;
  isItemPendingSync(): Promise<boolean>;
}

// A queue entry the server can never take (an action this build does not know): refused like a 400 so that it is
// dropped instead of blocking every later entry.
function unknownAction(action: string) {
  return { status: 400, message: `Unknown queue action: ${action}`, data: {} };
}

export function createOfflineQueue({ db, pb }: StoreDeps): OfflineQueue {
  async function addToSyncQueue(collection: string, action: QueueAction, data: Fields): Promise<void> {
    await db.syncQueue.add({ collection, action, data, timestamp: Date.now() });
  }

  const order = createRecordOrder(db, { addToSyncQueue });

  async function processQueueItem(entry: SyncQueueEntry): Promise<void> {
    const { collection, action } = entry;
    const data = toRemoteQueueData(collection, entry.data);
    const id = String(data.id ?? "");
    try {
      switch (action) {
        case "create":
          await createRecord(collection, data, pb);
          return;
        case "update":
          try {
            await updateRecord(collection, id, data, pb);
          } catch (error) {
            if (!isNotFound(error)) throw error;
            // The server does not know the record (created offline under an id it never saw, or a stock item
            // moved to a new id): a complete record is created; a partial one without its business is dropped.
            if (!data.businessId) return;
            await createRecord(collection, data, pb);
          }
          return;
        case "delete":
          await updateRecord(collection, id, { isDeleted: true }, pb);
          return;
        default:
          throw unknownAction(String(action));
      }
    } catch (error) {
      // Whatever the call, a record the server does not have counts as sent.
      if (isNotFound(error)) return;
      throw error;
    }
  }

  // One pass over the queue as it stands when the pass starts.
  async function replayOnce(): Promise<void> {
    if (reportsOffline()) return;
    const entries = await db.syncQueue.orderBy("timestamp").toArray();
    for (const entry of entries) {
      try {
        await processQueueItem(entry);
      } catch (error) {
        const reduced = formatPbError(error);
        // No network: this entry and every later one stay for the next replay, in the same order.
        if (reduced.status === 0 || reduced.message.includes("Network")) return;
        if (reduced.status === 400) {
          console.warn("[PB Sync] Item invalide (400), suppression de la file:", entry, reduced);
          await db.syncQueue.delete(entry.id!);
          continue;
        }
        console.error("[PB Sync] syncToCloud stopped on error:", entry, reduced);
        return;
      }
      await db.syncQueue.delete(entry.id!);
    }
  }

  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;

  function syncToCloud(): Promise<void> {
    if (!running) {
      running = replayOnce().finally(() => {
        running = null;
      });
      return running;
    }
    // A pass is under way: everybody who asks now shares the one pass that follows it.
    next ??= running
      .catch(() => undefined)
      .then(() => {
        next = null;
        return syncToCloud();
      });
    return next;
  }

  async function isItemPendingSync(): Promise<boolean> {
    return (await db.syncQueue.count()) > 0;
  }

  return { addToSyncQueue, deliver: order.deliver, processQueueItem, syncToCloud, isItemPendingSync };
}

// The replay moments of the page: once at load when the web view is online, and every time it says the network
// is back. Returns the function that stops listening (tests pass their own event target).
export function installReplayMoments(replay: () => Promise<void>, target: NetworkEvents | undefined = pageWindow()) {
  const run = () => {
    replay().catch((error) => console.error("[PB Sync] syncToCloud failed:", formatPbError(error)));
  };
  return onNetworkMoments({ atLoad: run, online: run }, target);
}
