// Live synchronisation: follows the "*" topic of every synchronised collection and applies each change of the
// current business to the local database. Events are not filtered by workspace.
import type { RecordModel, RecordSubscription, UnsubscribeFunc } from "pocketbase";
import { SYNC_COLLECTIONS } from "../collections";
import { normalizeRecord } from "../recordsMapping";
import { subscribeAll, unsubscribeAll } from "../pb";
import type { SyncDeps } from "./deps";

export interface RealTimeScope {
  businessId: string;
  workspaceId: string;
  oldBusinessId?: string;
}

export type StopRealTimeSync = () => void;

// Applies one live event to `table`. The write is not waited for; a failing local write is dropped.
export function applyLiveEvent(
  deps: SyncDeps,
  table: string,
  scope: RealTimeScope,
  event: Pick<RecordSubscription<RecordModel>, "action" | "record">,
): void {
  const record = event.record as Record<string, unknown> & { id: string };
  const business = record.businessId;
  if (business !== scope.businessId && !(scope.oldBusinessId && business === scope.oldBusinessId)) return;
  const local = deps.db.tableByName(table);
  if (!local) return;
  const write =
    event.action === "delete" || record.isDeleted
      ? local.delete(record.id)
      : local.put(normalizeRecord(record, scope) as Record<string, unknown>);
  write.catch(() => undefined);
}

export function startRealTimeSync(deps: SyncDeps, scope: RealTimeScope): StopRealTimeSync {
  if (!deps.pb.authStore.isValid) return () => undefined;

  let stopped = false;
  const endings: UnsubscribeFunc[] = [];
  const endQuietly = (end: UnsubscribeFunc) => end().catch(() => undefined);

  void (async () => {
    for (const { collection, table } of SYNC_COLLECTIONS) {
      if (stopped) return;
      await unsubscribeAll(collection, deps.pb).catch(() => undefined);
      if (stopped) return;
      try {
        const end = await subscribeAll(
          collection,
          (event) => {
            if (!stopped) applyLiveEvent(deps, table, scope, event);
          },
          deps.pb,
        );
        // Stopped while this subscription was being made: end it at once, the stop function has already run.
        if (stopped) {
          await endQuietly(end);
          return;
        }
        endings.push(end);
      } catch (error) {
        console.log(`[PB Sync] Subscribe ${collection} failed:`, error);
      }
    }
  })();

  // Every ending call is started at once, without waiting in between: the SDK drops the listeners before its first
  // wait, so a live synchronisation started right after this call keeps its own subscriptions.
  return () => {
    stopped = true;
    for (const end of endings.splice(0)) void endQuietly(end);
    for (const { collection } of SYNC_COLLECTIONS) void unsubscribeAll(collection, deps.pb).catch(() => undefined);
  };
}
