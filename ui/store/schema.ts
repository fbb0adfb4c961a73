// The local database's schema history, oldest first. Each version names only the tables it adds or changes (Dexie
// keeps the others); the stored IndexedDB version is ten times the number below. There is no version 12.
import type { Transaction } from "dexie";

export const DATABASE_NAME = "QuilloGestionDB";

export interface SchemaVersion {
  version: number;
  stores: Record<string, string>;
  // Runs after the version's tables and indexes are in place, only when an older stored database is upgraded.
  upgrade?: (tx: Transaction) => Promise<void>;
}

export const SCHEMA_HISTORY: readonly SchemaVersion[] = [
  {
    version: 1,
    stores: {
      reservations: "id, workspaceId, businessId, status, checkInDate, checkOutDate",
      expenses: "id, workspaceId, businessId, date",
      clients: "id, businessId, phoneNumber",
      stock: "id, workspaceId, businessId",
      investments: "id, businessId, date",
      quickIncomes: "id, workspaceId, businessId",
      activityLog: "id, workspaceId, timestamp",
      syncQueue: "++id, collection, action, timestamp",
    },
  },
  {
    version: 2,
    stores: {
      clients: "id, workspaceId, businessId, phoneNumber",
      investments: "id, workspaceId, businessId, date",
    },
  },
  { version: 3, stores: { activityLog: "id, workspaceId, deviceTimestamp" } },
  {
    version: 4,
    stores: {
      localImages: "id, stockItemId, uploadStatus, createdAt",
      imageUploadQueue: "++id, imageId, timestamp, retryCount",
      syncMetadata: "key, updatedAt",
    },
  },
  {
    version: 5,
    stores: {
      deletionHistory: "id, workspaceId, businessId, entityType, entityId, deletedAt, deletedByUid, canRestore",
    },
  },
  { version: 6, stores: { profits: "id, workspaceId, businessId, date, relatedEntityId" } },
  { version: 7, stores: { localImages: "id, stockItemId, uploadStatus, cloudinaryUrl, createdAt" } },
  { version: 8, stores: { workspaces: "id, businessId", businessProfile: "id, businessId" } },
  { version: 9, stores: { suppliers: "id, workspaceId, businessId, phoneNumber, category" } },
  { version: 10, stores: { tasks: "id, workspaceId, businessId, status, priority, dueDate" } },
  {
    // Older builds stored expenses and quick incomes in a shape the sync no longer reads: drop the local copies so
    // the next initial download brings them back; pending writes stay queued.
    version: 11,
    stores: {},
    async upgrade(tx) {
      await tx.table("expenses").clear();
      await tx.table("quickIncomes").clear();
      console.log("[DB] v11 upgrade : tables expenses & quickIncomes vidées pour re-sync propre.");
    },
  },
  {
    // Reservations now carry an indexed clientId; the local copies lack it and are downloaded again.
    version: 13,
    stores: { reservations: "id, workspaceId, businessId, clientId, status, checkInDate, checkOutDate" },
    async upgrade(tx) {
      await tx.table("reservations").clear();
      console.log("[DB] v13 upgrade : table reservations vidée pour re-sync avec champ clientId.");
    },
  },
  { version: 14, stores: { users: "uid, businessId, email" } },
];

export const CURRENT_SCHEMA_VERSION = 14;

// The eighteen tables of the current schema, in the order they were introduced.
export const TABLE_NAMES = [
  "reservations",
  "expenses",
  "clients",
  "stock",
  "investments",
  "quickIncomes",
  "activityLog",
  "syncQueue",
  "localImages",
  "imageUploadQueue",
  "syncMetadata",
  "deletionHistory",
  "profits",
  "workspaces",
  "businessProfile",
  "suppliers",
  "tasks",
  "users",
] as const;

export type TableName = (typeof TABLE_NAMES)[number];
