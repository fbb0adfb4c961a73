// The page's deletion service `deletionService` (./deletion/service.ts) over the shared database and sync service.
import { db } from "./db";
import { createDeletionService } from "./deletion/service";
import { pb } from "./pb";
import { syncService } from "./syncService";

export { createDeletionService } from "./deletion/service";
export type { DeletionService, OperationResult, AffectedGroup, ClientDeletionPreview } from "./deletion/service";

export const deletionService = createDeletionService({ db, pb }, syncService);
