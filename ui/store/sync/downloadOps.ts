// The download, live and presence operations of `syncService`, built over one device's local database, backend
// client, queue replay and storage (the page's singletons, or one set per simulated device in tests).
import { readInitialSyncArgs, runInitialSync, type InitialSyncScope, type ProgressReport } from "./initialSync";
import { markOffline, markOnline, type PresenceResult } from "./presence";
import { startRealTimeSync, type RealTimeScope, type StopRealTimeSync } from "./realtime";
import type { SyncDeps } from "./deps";

export interface DownloadOps {
  // (businessId, workspaceId, onProgress) or (scope, onProgress); never fails.
  initialSync(businessId: string, workspaceId: string, onProgress?: ProgressReport): Promise<void>;
  initialSync(scope: InitialSyncScope, onProgress?: ProgressReport): Promise<void>;
  // Returns at once the function that ends the live synchronisation; the subscriptions are made in the background.
  initializeRealTimeSync(scope: RealTimeScope): StopRealTimeSync;
  initializePresence(businessId: string, userAgent: string): Promise<PresenceResult>;
  setOffline(): Promise<void>;
}

export function createDownloadOps(deps: SyncDeps): DownloadOps {
  function initialSync(
    first: string | InitialSyncScope,
    second?: string | ProgressReport,
    third?: ProgressReport,
  ): Promise<void> {
    const { scope, onProgress } = readInitialSyncArgs(first, second, third);
    return runInitialSync(deps, scope, onProgress);
  }
  return {
    initialSync: initialSync as DownloadOps["initialSync"],
    initializeRealTimeSync: (scope) => startRealTimeSync(deps, scope),
    initializePresence: (businessId, userAgent) => markOnline(deps, businessId, userAgent),
    setOffline: () => markOffline(deps),
  };
}
