// The synchronisation service `syncService`, one for the page: entity writes with the offline queue and the
// activity log (modules in ./sync/), and the download, live and presence operations. `createSyncService` builds
// the same service over another local database and backend client, which is how tests simulate several devices.
import { db } from "./db";
import { formatPbError } from "./errors";
import { generateId } from "./ids";
import { pb } from "./pb";
import { createActivityOps } from "./sync/activity";
import { createBackgroundWork } from "./sync/background";
import type { KeyValueStorage } from "./sync/deps";
import { createDownloadOps } from "./sync/downloadOps";
import { createOfflineQueue, installReplayMoments, type StoreDeps } from "./sync/queue";
import { createWriteOps } from "./sync/writes";

// `storage` stands for the web view's local storage (device id of the presence); the page leaves it out.
export function createSyncService(deps: StoreDeps & { storage?: KeyValueStorage }) {
  const background = createBackgroundWork();
  const queue = createOfflineQueue(deps);
  const activity = createActivityOps(deps, queue, background);
  const writes = createWriteOps(deps, queue, activity, background);
  const downloads = createDownloadOps({ ...deps, syncToCloud: queue.syncToCloud });

  return {
    ...writes,

    createActivityLog: activity.createActivityLog,
    updateActivityLog: activity.updateActivityLog,
    _logAutoActivity: activity.logAutoActivity,

    syncToCloud: queue.syncToCloud,
    isItemPendingSync: queue.isItemPendingSync,
    _addToSyncQueue: queue.addToSyncQueue,
    _processQueueItem: queue.processQueueItem,

    initialSync: downloads.initialSync,
    initializeRealTimeSync: downloads.initializeRealTimeSync,
    initializePresence: downloads.initializePresence,
    setOffline: downloads.setOffline,

    _generateId: () => generateId(),
    _formatPbError: formatPbError,

    // Resolves once the server calls started in the background (and their queueing) are done.
    _settleBackground: () => background.settle(),
  };
}

export type SyncService = ReturnType<typeof createSyncService>;

export const syncService = createSyncService({ db, pb });

// The offline queue is replayed when the page loads online and whenever the network comes back. Pages only: a
// Node test has no window and starts its replays itself.
installReplayMoments(() => syncService.syncToCloud());
