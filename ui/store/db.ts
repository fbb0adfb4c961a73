// The local database `db` (QuilloGestionDB): every screen reads it and every write lands here first. It opens on
// first use and stays open for the life of the page.
import Dexie, { type EntityTable, type Table } from "dexie";
import type {
  EntityRecord,
  ImageUploadQueueEntry,
  LocalImage,
  LocalUserRow,
  RemoteCopy,
  SyncMetadataRow,
  SyncQueueEntry,
} from "./records";
import { DATABASE_NAME, SCHEMA_HISTORY, TABLE_NAMES, type TableName } from "./schema";

export class QuilloGestionDB extends Dexie {
  reservations!: Table<EntityRecord, string>;
  expenses!: Table<EntityRecord, string>;
  clients!: Table<EntityRecord, string>;
  stock!: Table<EntityRecord, string>;
  investments!: Table<EntityRecord, string>;
  quickIncomes!: Table<EntityRecord, string>;
  activityLog!: Table<EntityRecord, string>;
  syncQueue!: EntityTable<SyncQueueEntry, "id">;
  localImages!: Table<LocalImage, string>;
  imageUploadQueue!: EntityTable<ImageUploadQueueEntry, "id">;
  syncMetadata!: Table<SyncMetadataRow, string>;
  deletionHistory!: Table<EntityRecord, string>;
  profits!: Table<EntityRecord, string>;
  workspaces!: Table<RemoteCopy, string>;
  businessProfile!: Table<RemoteCopy, string>;
  suppliers!: Table<EntityRecord, string>;
  tasks!: Table<EntityRecord, string>;
  users!: Table<LocalUserRow, string>;

  // `options` lets tests hand in their own IndexedDB; the page uses the web view's.
  constructor(name: string = DATABASE_NAME, options?: ConstructorParameters<typeof Dexie>[1]) {
    super(name, options);
    for (const step of SCHEMA_HISTORY) {
      const version = this.version(step.version).stores(step.stores);
      if (step.upgrade) version.upgrade(step.upgrade);
    }
  }

  // A table by its name, or undefined when the database has no such table (callers get names from records).
  tableByName(name: string): Table<Record<string, unknown>, unknown> | undefined {
    return (TABLE_NAMES as readonly string[]).includes(name)
      ? (this.table(name as TableName) as Table<Record<string, unknown>, unknown>)
      : undefined;
  }

  // Empties every table, the queues included (sign-out). Each table is cleared in its own transaction.
  async clearAll(): Promise<void> {
    await Promise.all(this.tables.map((t) => t.clear()));
  }
}

export const db = new QuilloGestionDB();
