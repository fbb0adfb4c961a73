// The server receives the writes of one record in the order they were made. Without this, a write that failed and
// waits in the offline queue would be overtaken by a later write of the same record sent directly, and the replay
// would then put the older state back on the server. So the server sends of one record run one after the other,
// and a write of a record that still has an entry in the queue joins the queue behind it instead of being sent.
import type { QuilloGestionDB } from "../db";
import { formatPbError } from "../errors";
import type { QueueAction } from "../records";
import type { Fields, OfflineQueue } from "./queue";

export interface RecordOrder {
  // Sends one write, or queues it: resolves once it is sent or queued; rejects only when queueing fails.
  deliver(
    op: string,
    collection: string,
    action: QueueAction,
    data: Fields & { id: string },
    send: () => Promise<unknown>,
  ): Promise<void>;
}

export function createRecordOrder(db: QuilloGestionDB, queue: Pick<OfflineQueue, "addToSyncQueue">): RecordOrder {
  // The last send of each record ("collection/id"), settled or not; removed once settled and not followed.
  const tails = new Map<string, Promise<void>>();

  async function hasQueuedWrite(collection: string, id: string): Promise<boolean> {
    const first = await db.syncQueue
      .where("collection")
      .equals(collection)
      .filter((entry) => entry.data?.id === id)
      .first();
    return first !== undefined;
  }

  async function attempt(
    op: string,
    collection: string,
    action: QueueAction,
    data: Fields & { id: string },
    send: () => Promise<unknown>,
  ): Promise<void> {
    if (await hasQueuedWrite(collection, data.id)) {
      await queue.addToSyncQueue(collection, action, data);
      return;
    }
    try {
      await send();
    } catch (error) {
      console.warn(`[PB Sync] ${op} failed, queued for retry:`, formatPbError(error));
      await queue.addToSyncQueue(collection, action, data);
    }
  }

  return {
    deliver(op, collection, action, data, send) {
      const key = `${collection}/${data.id}`;
      const previous = tails.get(key);
      const run = () => attempt(op, collection, action, data, send);
      const current = previous ? previous.then(run) : run();
      const tail = current.catch(() => undefined);
      tails.set(key, tail);
      void tail.then(() => {
        if (tails.get(key) === tail) tails.delete(key);
      });
      return current;
    },
  };
}
