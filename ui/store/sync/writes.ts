// Creates, updates and soft deletes of every entity: the local database first, then the server; a server write
// that fails becomes an offline-queue entry, so an entity write never fails because the network is away. Most
// operations also write an automatic activity entry.
import { remoteCollectionOf } from "../collections";
import { idForCreate } from "../ids";
import { createRecord, updateRecord } from "../pb";
import type { QueueAction } from "../records";
import { toStockForm } from "../recordsMapping";
import { autoActivity, type ActivityDetails, type ActivityOps } from "./activity";
import type { BackgroundWork } from "./background";
import type { Fields, OfflineQueue, StoreDeps } from "./queue";

export interface WriteOptions {
  // No automatic activity entry.
  silent?: boolean;
}

type Keyed = Fields & { id: string };
type Activity = { action: string; details: ActivityDetails };

export function createWriteOps(
  { db, pb }: StoreDeps,
  queue: OfflineQueue,
  activity: ActivityOps,
  background: BackgroundWork,
) {
  const put = (table: string, record: Keyed) => db.table(table).put(record);

  // The server call of a write whose answer the operation waits for: a failure is queued, and a failure of queueing
  // reaches the caller. Writes of one record reach the server in the order they were made (./order.ts).
  function sendWaited(op: string, collection: string, action: QueueAction, data: Keyed, send: () => Promise<unknown>) {
    return queue.deliver(op, collection, action, data, send);
  }

  // The server call of a write that the operation does not wait for: a failure is queued, and a failure of
  // queueing is only logged.
  function sendInBackground(
    op: string,
    collection: string,
    action: QueueAction,
    data: Keyed,
    send: () => Promise<unknown>,
  ) {
    background.track(
      queue
        .deliver(op, collection, action, data, send)
        .catch((failure) => console.error(`[PB Sync] ${op} could not be queued:`, failure)),
    );
  }

  // The record's own workspace and business name the entry; `logAutoActivity` swallows its failures.
  function logInBackground(entry: Activity, record: Fields) {
    background.track(
      activity.logAutoActivity(
        entry.action,
        entry.details,
        record.workspaceId as string | undefined,
        record.businessId as string | undefined,
      ),
    );
  }

  // The common create: the caller's record under its kept or new id, locally then on the server.
  async function create(
    op: string,
    table: string,
    input: Fields,
    waited: boolean,
    describe?: (record: Fields) => Activity,
    options?: WriteOptions,
  ): Promise<Keyed> {
    const collection = remoteCollectionOf(table) ?? table;
    const record: Keyed = { ...input, id: idForCreate(input.id) };
    await put(table, record);
    const send = () => createRecord(collection, record, pb);
    if (waited) await sendWaited(op, collection, "create", record, send);
    else sendInBackground(op, collection, "create", record, send);
    if (describe && !options?.silent) logInBackground(describe(record), record);
    return record;
  }

  // The common update: the whole record, locally then on the server, under its id as given.
  async function update(
    op: string,
    table: string,
    record: Fields,
    waited: boolean,
    describe?: (record: Fields) => Activity,
    options?: WriteOptions,
  ): Promise<void> {
    const collection = remoteCollectionOf(table) ?? table;
    const keyed = record as Keyed;
    await put(table, keyed);
    const send = () => updateRecord(collection, String(keyed.id), keyed, pb);
    if (waited) await sendWaited(op, collection, "update", keyed, send);
    else sendInBackground(op, collection, "update", keyed, send);
    if (describe && !options?.silent) logInBackground(describe(keyed), keyed);
  }

  // The common soft delete: nothing happens for a record this device does not hold.
  async function softDelete(op: string, table: string, id: string, extra: Fields = {}): Promise<void> {
    const collection = remoteCollectionOf(table) ?? table;
    const local = (await db.table(table).get(id)) as Keyed | undefined;
    if (!local) return;
    const changes: Fields = { isDeleted: true, updatedAt: Date.now(), ...extra };
    await put(table, { ...local, ...changes });
    await sendWaited(op, collection, "delete", { id }, () => updateRecord(collection, id, changes, pb));
  }

  return {
    async createStockItem(item: Fields, options?: WriteOptions): Promise<Keyed> {
      const id = idForCreate(item.id);
      const form = toStockForm(item, id, "create") as unknown as Keyed;
      const local: Keyed = { ...item, id };
      await put("stock", local);
      await sendWaited("createStockItem", "stock", "create", form, () => createRecord("stock", form, pb));
      if (!options?.silent) {
        const entry = autoActivity.createStockItem(form);
        await activity.logAutoActivity(
          entry.action,
          entry.details,
          item.workspaceId as string,
          item.businessId as string,
        );
      }
      return local;
    },

    async updateStockItem(item: Fields, options?: WriteOptions): Promise<Keyed> {
      const id = idForCreate(item.id);
      const form = toStockForm(item, id, "update") as unknown as Keyed;
      // An item under an id of another length moves to the new id; the server learns it through the queue.
      if (item.id && item.id !== id) await db.stock.delete(String(item.id));
      const local: Keyed = { ...item, ...form };
      await put("stock", local);
      sendInBackground("updateStockItem", "stock", "update", form, () => updateRecord("stock", id, form, pb));
      if (!options?.silent) logInBackground(autoActivity.updateStockItem(form), item);
      return local;
    },

    async deleteStockItem(id: string, _businessId?: string, _workspaceId?: string): Promise<void> {
      await db.stock.delete(id);
      const changes = { isDeleted: true, updatedAt: Date.now() };
      sendInBackground("deleteStockItem", "stock", "delete", { id }, () => updateRecord("stock", id, changes, pb));
    },

    createClient: (client: Fields, options?: WriteOptions) =>
      create("createClient", "clients", client, false, autoActivity.createClient, options),
    createExpense: (expense: Fields, options?: WriteOptions) =>
      create("createExpense", "expenses", expense, false, autoActivity.createExpense, options),
    createQuickIncome: (income: Fields, options?: WriteOptions) =>
      create("createQuickIncome", "quickIncomes", income, false, autoActivity.createQuickIncome, options),
    createReservation: (reservation: Fields, options?: WriteOptions) =>
      create("createReservation", "reservations", reservation, true, autoActivity.createReservation, options),
    createInvestment: (investment: Fields) => create("createInvestment", "investments", investment, true),
    createSupplier: (supplier: Fields) => create("createSupplier", "suppliers", supplier, true),
    createStandardTask: (task: Fields) => create("createStandardTask", "tasks", task, true),
    createProfit: (profit: Fields, options?: WriteOptions) =>
      create("createProfit", "profits", profit, false, autoActivity.createProfit, options),
    // Always journaled: a deletion is never silent.
    createDeletionHistory: (entry: Fields) =>
      create("createDeletionHistory", "deletionHistory", entry, true, autoActivity.createDeletionHistory),

    updateClient: (client: Fields, options?: WriteOptions) =>
      update("updateClient", "clients", client, false, autoActivity.updateClient, options),
    updateExpense: (expense: Fields) => update("updateExpense", "expenses", expense, false),
    updateQuickIncome: (income: Fields) => update("updateQuickIncome", "quickIncomes", income, false),
    updateReservation: (reservation: Fields, options?: WriteOptions) =>
      update("updateReservation", "reservations", reservation, true, autoActivity.updateReservation, options),
    updateInvestment: (investment: Fields) => update("updateInvestment", "investments", investment, true),
    updateSupplier: (supplier: Fields) => update("updateSupplier", "suppliers", supplier, true),
    updateStandardTask: (task: Fields) => update("updateStandardTask", "tasks", task, true),
    updateDeletionHistory: (entry: Fields) => update("updateDeletionHistory", "deletionHistory", entry, true),

    deleteClient: (id: string, _businessId?: string) => softDelete("deleteClient", "clients", id),
    deleteReservation: (id: string, _businessId?: string, _workspaceId?: string) =>
      softDelete("deleteReservation", "reservations", id, { status: "cancelled" }),
    deleteQuickIncome: (id: string, _businessId?: string, _workspaceId?: string) =>
      softDelete("deleteQuickIncome", "quickIncomes", id),
    deleteExpense: (id: string, _businessId?: string, _workspaceId?: string) =>
      softDelete("deleteExpense", "expenses", id),
    deleteInvestment: (id: string, _businessId?: string, _workspaceId?: string) =>
      softDelete("deleteInvestment", "investments", id),
    deleteSupplier: (id: string, _businessId?: string) => softDelete("deleteSupplier", "suppliers", id),
    deleteStandardTask: (id: string, _businessId?: string) => softDelete("deleteStandardTask", "tasks", id),

    // Flags one record as purged from the trash. The server collection is the table's remote collection (the
    // activity log's table and collection names differ; every other table has its collection's name).
    async purgeEntity(tableName: string, id: string): Promise<void> {
      const table = db.tableByName(tableName);
      if (!table) return;
      const local = (await table.get(id)) as Keyed | undefined;
      if (!local) return;
      const now = Date.now();
      const changes = { isPurged: true, purgedAt: now, updatedAt: now };
      await table.put({ ...local, ...changes });
      const collection = remoteCollectionOf(tableName) ?? tableName;
      await sendWaited("purgeEntity", collection, "update", { id, ...changes }, () =>
        updateRecord(collection, id, changes, pb),
      );
    },
  };
}

export type WriteOps = ReturnType<typeof createWriteOps>;
