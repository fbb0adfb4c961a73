// The eleven synchronised collections, in the order every sync operation handles them, with their local tables
// (each has its collection's name except the activity log).
export const SYNC_COLLECTIONS = [
  { collection: "stock", table: "stock" },
  { collection: "clients", table: "clients" },
  { collection: "expenses", table: "expenses" },
  { collection: "quickIncomes", table: "quickIncomes" },
  { collection: "reservations", table: "reservations" },
  { collection: "investments", table: "investments" },
  { collection: "suppliers", table: "suppliers" },
  { collection: "tasks", table: "tasks" },
  { collection: "profits", table: "profits" },
  { collection: "activityLogs", table: "activityLog" },
  { collection: "deletionHistory", table: "deletionHistory" },
] as const;

export type SyncCollection = (typeof SYNC_COLLECTIONS)[number]["collection"];
export type EntityTableName = (typeof SYNC_COLLECTIONS)[number]["table"];

export function localTableOf(collection: string): EntityTableName | undefined {
  return SYNC_COLLECTIONS.find((c) => c.collection === collection)?.table;
}

export function remoteCollectionOf(table: string): SyncCollection | undefined {
  return SYNC_COLLECTIONS.find((c) => c.table === table)?.collection;
}
