// The deletion service against the real quillo-server: deletions with their history entries and stock give-back,
// refusals, restore and purge, the trash list, and the records that restore and purge must fetch from the server.
import type PocketBase from "pocketbase";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createWorkspace,
  hasServer,
  noServerReason,
  ownerWithBusiness,
  startServer,
  type TestServer,
} from "../../test/server";
import { generateId } from "../ids";
import { serviceFor } from "../sync/writeTesting";
import { createDeletionService } from "./service";

type Fields = Record<string, unknown>;
const USER = "Awa Koné";

describe.skipIf(!hasServer)(`deletion service${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  let pb: PocketBase;
  let uid: string;
  let scope: { businessId: string; workspaceId: string };
  let otherWorkspaceId: string;
  let errors: ReturnType<typeof vi.spyOn>;

  beforeAll(async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    server = await startServer();
    const owner = await ownerWithBusiness(server.url, "Chez Awa");
    pb = owner.pb;
    uid = owner.user.id;
    scope = { businessId: owner.business.id, workspaceId: owner.workspace.id };
    otherWorkspaceId = (await createWorkspace(pb, owner.business.id, "Annexe")).id;
  });
  beforeEach(() => {
    errors?.mockRestore();
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterAll(async () => {
    vi.restoreAllMocks();
    await server?.stop();
  });

  // One device: its own local database and sync service over the shared signed-in client.
  function device() {
    const { db, service: sync } = serviceFor(pb);
    const deletion = createDeletionService({ db, pb }, sync);
    return { db, sync, deletion };
  }
  const remote = (collection: string, id: string) => pb.collection(collection).getOne(id);
  const logLines = () => errors.mock.calls.map((c: unknown[]) => c[0]);

  async function clientWithPayments(d: ReturnType<typeof device>) {
    const client = await d.sync.createClient({ ...scope, name: "Fatou Diallo" });
    const r1 = await d.sync.createReservation({
      ...scope,
      clientId: client.id,
      guestName: "Fatou",
      amountPaid: 100,
      items: [],
    });
    const r2 = await d.sync.createReservation({
      ...scope,
      clientId: client.id,
      guestName: "Fatou",
      amountPaid: 50,
      items: [],
    });
    const q = await d.sync.createQuickIncome({ ...scope, clientId: client.id, description: "Acompte", amount: 30 });
    await d.sync._settleBackground();
    return { client, r1, r2, q };
  }

  it("deletes a client with its two reservations and its quick income, in one history entry", async () => {
    const d = device();
    const { client, r1, r2, q } = await clientWithPayments(d);
    expect(await d.deletion.getClientDeletionPreview(client.id)).toMatchObject({
      client: { id: client.id },
      reservationsCount: 2,
      quickIncomesCount: 1,
      totalPayments: 180,
    });

    const result = await d.deletion.deleteClient(client.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    const reservationIds = [r1.id, r2.id].sort();
    expect(result).toEqual({
      success: true,
      affectedEntities: [
        { type: "client", ids: [client.id], action: "deleted" },
        { type: "reservations", ids: reservationIds, action: "deleted" },
        { type: "quickIncomes", ids: [q.id], action: "deleted" },
      ],
      calculations: { treasuryAdjustment: -180 },
    });
    for (const [table, id] of [
      ["clients", client.id],
      ["reservations", r1.id],
      ["reservations", r2.id],
      ["quickIncomes", q.id],
    ]) {
      expect((await d.db.table(table).get(id))?.isDeleted, `${table} ${id}`).toBe(true);
      expect((await remote(table, id)).isDeleted, `${table} ${id} on the server`).toBe(true);
    }
    const history = await d.deletion.getDeletionHistory(scope.workspaceId);
    const entries = history.filter((e) => e.entityId === client.id);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      entityType: "client",
      entityName: "Fatou Diallo",
      deletedBy: USER,
      deletedByUid: uid,
      canRestore: true,
      calculations: { totalPaymentsDeducted: 180 },
      affectedEntities: [
        { type: "reservations", ids: reservationIds, action: "deleted" },
        { type: "quickIncomes", ids: [q.id], action: "deleted" },
      ],
    });
    expect(await remote("deletionHistory", String(entries[0].id))).toMatchObject({
      entityId: client.id,
      canRestore: true,
    });
    expect(await d.deletion.getClientDeletionPreview(generateId())).toBeUndefined();
  });

  it("purges a deleted client with its groups and the history entry, with one activity entry", async () => {
    const d = device();
    const { client, r1, r2, q } = await clientWithPayments(d);
    await d.deletion.deleteClient(client.id, scope.businessId, scope.workspaceId, USER, uid);
    const [entry] = await d.db.deletionHistory.where("entityId").equals(client.id).toArray();
    await d.sync._settleBackground();
    const before = new Set((await d.db.activityLog.toArray()).map((a) => a.id));

    const result = await d.deletion.purge("client", client.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(result.success).toBe(true);
    expect(result.calculations).toEqual({});
    expect(result.affectedEntities.map((g) => g.type)).toEqual(["reservations", "quickIncomes"]);
    for (const [table, id] of [
      ["clients", client.id],
      ["reservations", r1.id],
      ["reservations", r2.id],
      ["quickIncomes", q.id],
      ["deletionHistory", entry.id],
    ]) {
      expect((await d.db.table(table).get(id))?.isPurged, `${table} ${id}`).toBe(true);
      expect((await remote(table, id)).isPurged, `${table} ${id} on the server`).toBe(true);
    }
    const logged = (await d.db.activityLog.toArray()).filter((a) => !before.has(a.id));
    expect(logged.map((a) => a.action)).toEqual(["Purge de la corbeille : client (Fatou Diallo)"]);
    expect(logged[0]).toMatchObject({
      actorUid: uid,
      actorDisplayName: USER,
      details: { entityId: client.id, entityType: "client", entityName: "Fatou Diallo", purgedBy: USER },
    });
  });

  it("refuses to delete a stock item that a live reservation of the workspace uses", async () => {
    const d = device();
    const item = await d.sync.createStockItem({ ...scope, name: "Savon", quantity: 12 });
    await d.sync.createReservation({
      ...scope,
      guestName: "Koffi",
      items: [{ type: "stock", id: item.id, name: "Savon", quantity: 1 }],
    });
    const result = await d.deletion.deleteStockItem(item.id, scope.businessId, scope.workspaceId, USER, uid);
    expect(result).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error:
        "Cet article est utilisé dans 1 réservation(s) active(s). Veuillez d'abord supprimer ou modifier ces réservations.",
    });
    expect(logLines()).toContain("Error deleting stock item:");
    expect(await d.db.stock.get(item.id)).toBeDefined();
    expect((await remote("stock", item.id)).isDeleted).toBe(false);
    expect(await d.db.deletionHistory.where("entityId").equals(item.id).count()).toBe(0);
  });

  const missing: Array<{ op: string; error: string; log: string }> = [
    { op: "deleteClient", error: "Client introuvable", log: "Error deleting client:" },
    { op: "deleteReservation", error: "Réservation introuvable", log: "Error deleting reservation:" },
    { op: "deleteStockItem", error: "Article de stock introuvable", log: "Error deleting stock item:" },
    { op: "deleteExpense", error: "Dépense introuvable", log: "Error deleting expense:" },
    { op: "deleteInvestment", error: "Investissement introuvable", log: "Error deleting investment:" },
    { op: "deleteQuickIncome", error: "Vente rapide introuvable", log: "Error deleting quick income:" },
    { op: "deleteTask", error: "Tâche introuvable", log: "Error deleting task:" },
    { op: "deleteSupplier", error: "Fournisseur introuvable", log: "Error deleting supplier:" },
  ];
  it.each(missing)("$op of an unknown record fails with its message and log line", async (c) => {
    const d = device();
    const op = (d.deletion as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[c.op];
    expect(await op(generateId(), scope.businessId, scope.workspaceId, USER, uid)).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error: c.error,
    });
    expect(logLines()).toEqual([c.log]);
  });

  // The single-record deletions: history name, calculations, and the restore bringing the record back.
  const singles: Array<{
    op: string;
    create: string;
    table: string;
    type: string;
    input: Fields;
    name: string;
    calc: Fields;
  }> = [
    {
      op: "deleteExpense",
      create: "createExpense",
      table: "expenses",
      type: "expense",
      input: { itemName: "Loyer", amount: 50000 },
      name: "Loyer",
      calc: { treasuryAdjustment: 50000 },
    },
    {
      op: "deleteInvestment",
      create: "createInvestment",
      table: "investments",
      type: "investment",
      input: { name: "Frigo", initialAmount: 300000 },
      name: "Frigo",
      calc: { treasuryAdjustment: 300000 },
    },
    {
      op: "deleteQuickIncome",
      create: "createQuickIncome",
      table: "quickIncomes",
      type: "quickIncome",
      input: { amount: 700 },
      name: "Vente rapide",
      calc: { treasuryAdjustment: -700 },
    },
    {
      op: "deleteReservation",
      create: "createReservation",
      table: "reservations",
      type: "reservation",
      input: { guestName: "Koffi", amountPaid: 4000, status: "confirmed", items: [] },
      name: "Réservation Koffi",
      calc: { treasuryAdjustment: -4000 },
    },
    {
      op: "deleteTask",
      create: "createStandardTask",
      table: "tasks",
      type: "task",
      input: { title: "Inventaire" },
      name: "Inventaire",
      calc: {},
    },
    {
      op: "deleteSupplier",
      create: "createSupplier",
      table: "suppliers",
      type: "supplier",
      input: { name: "Grossiste" },
      name: "Grossiste",
      calc: {},
    },
  ];
  it.each(singles)("$op writes its entry, and restore brings the record back", async (c) => {
    const d = device();
    const ops = d.sync as unknown as Record<string, (r: Fields) => Promise<Fields & { id: string }>>;
    const record = await ops[c.create]({ ...scope, ...c.input });
    await d.sync._settleBackground();
    const del = (d.deletion as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[c.op];
    const result = await del(record.id, scope.businessId, scope.workspaceId, USER, uid);
    expect(result).toEqual({
      success: true,
      affectedEntities: [{ type: c.type, ids: [record.id], action: "deleted" }],
      calculations: c.calc,
    });
    const [entry] = await d.deletion.getDeletionHistory(scope.workspaceId);
    expect(entry).toMatchObject({ entityType: c.type, entityId: record.id, entityName: c.name });
    expect((await d.db.table(c.table).get(record.id))?.isDeleted).toBe(true);

    const restored = await d.deletion.restore(c.type, record.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(restored.success).toBe(true);
    const stored = Number((entry.calculations as Fields).treasuryAdjustment ?? 0);
    expect(restored.calculations.treasuryAdjustment).toBe(-stored + 0);
    expect(await d.db.table(c.table).get(record.id)).toMatchObject({ isDeleted: false, deletedAt: null });
    if (c.type === "reservation") expect((await d.db.reservations.get(record.id))?.status).toBe("cancelled");
    // Tasks and suppliers are only queued; the others reach the server now.
    if (c.type === "task" || c.type === "supplier") await d.sync.syncToCloud();
    expect((await remote(c.table, record.id)).isDeleted).toBe(false);
    expect(await d.db.deletionHistory.get(String(entry.id))).toMatchObject({
      canRestore: false,
      restoredBy: USER,
      restoredByUid: uid,
    });
  });

  it("gives back the units of a deleted sale and takes them again on restore, only in its own workspace", async () => {
    const d = device();
    const item = await d.sync.createStockItem({ ...scope, name: "Riz 5kg", quantity: 10, currentQuantity: 10 });
    // An item of the same name in another workspace, first in id order: a sale here must never move it.
    const elsewhere = await d.sync.createStockItem({
      ...scope,
      workspaceId: otherWorkspaceId,
      id: "000000000000000",
      name: "Riz 5kg",
      quantity: 4,
    });
    const income = await d.sync.createQuickIncome({ ...scope, description: "Vente: 3 x Riz 5kg", amount: 9000 });
    await d.sync._settleBackground();

    const deleted = await d.deletion.deleteQuickIncome(income.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(deleted.calculations).toEqual({ treasuryAdjustment: -9000 });
    expect(await d.db.stock.get(item.id)).toMatchObject({ quantity: 13, currentQuantity: 13, updatedBy: USER });
    expect((await remote("stock", item.id)).quantity).toBe(13);
    expect(await d.db.stock.get(elsewhere.id)).toMatchObject({ quantity: 4 });
    expect((await remote("stock", elsewhere.id)).quantity).toBe(4);

    const restored = await d.deletion.restore("quickIncome", income.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(restored).toMatchObject({ success: true, calculations: { treasuryAdjustment: 9000 } });
    expect(await d.db.stock.get(item.id)).toMatchObject({ quantity: 10, currentQuantity: 10 });
    expect((await remote("stock", item.id)).quantity).toBe(10);
    expect((await remote("quickIncomes", income.id)).isDeleted).toBe(false);
    expect(await d.db.stock.get(elsewhere.id)).toMatchObject({ quantity: 4 });

    // Restoring the same deletion twice.
    expect(await d.deletion.restore("quickIncome", income.id, scope.businessId, scope.workspaceId, USER, uid)).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error: "Aucun historique de suppression trouvé ou restauration impossible",
    });
    expect(logLines()).toContain("Error restoring entity:");
    expect(await d.db.stock.get(item.id)).toMatchObject({ quantity: 10 });
  });

  it("restores a client with its groups; its reservations take their stock again, its sales do not", async () => {
    const d = device();
    const item = await d.sync.createStockItem({ ...scope, name: "Eau 1,5L", quantity: 20, currentQuantity: 20 });
    const client = await d.sync.createClient({ ...scope, name: "Moussa Traoré" });
    const r = await d.sync.createReservation({
      ...scope,
      clientId: client.id,
      guestName: "Moussa",
      amountPaid: 500,
      status: "confirmed",
      items: [{ type: "stock", id: item.id, name: "Eau 1,5L", quantity: 2 }],
    });
    const q = await d.sync.createQuickIncome({
      ...scope,
      clientId: client.id,
      description: "Vente: 5 x Eau 1,5L",
      amount: 2500,
    });
    await d.sync._settleBackground();

    const deleted = await d.deletion.deleteClient(client.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(deleted.calculations).toEqual({ treasuryAdjustment: -3000 });
    // 2 from the reservation, 5 from the sale.
    expect(await d.db.stock.get(item.id)).toMatchObject({ quantity: 27, currentQuantity: 27 });

    const restored = await d.deletion.restore("client", client.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(restored.success).toBe(true);
    // The client's entry stores no treasury adjustment.
    expect(restored.calculations.treasuryAdjustment).toBe(0);
    for (const [table, id] of [
      ["clients", client.id],
      ["reservations", r.id],
      ["quickIncomes", q.id],
    ]) {
      expect(await d.db.table(table).get(id), `${table} ${id}`).toMatchObject({ isDeleted: false, deletedAt: null });
      expect((await remote(table, id)).isDeleted, `${table} ${id} on the server`).toBe(false);
    }
    expect((await d.db.reservations.get(r.id))?.status).toBe("cancelled");
    expect(await d.db.stock.get(item.id)).toMatchObject({ quantity: 25, currentQuantity: 25 });
    expect((await remote("stock", item.id)).quantity).toBe(25);
    const actions = (await d.db.activityLog.toArray()).map((a) => a.action);
    expect(actions).toContain("Restauration de la suppression : client (Moussa Traoré)");
  });

  it("answers a failure of the sync service with its message, or the fallback, and keeps the steps done", async () => {
    const d = device();
    const expense = await d.sync.createExpense({ ...scope, itemName: "Transport", amount: 1000 });
    const spy = vi.spyOn(d.sync, "createDeletionHistory").mockRejectedValueOnce({});
    expect(await d.deletion.deleteExpense(expense.id, scope.businessId, scope.workspaceId, USER, uid)).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error: "Erreur lors de la suppression de la dépense",
    });
    // The record was deleted before the failure.
    expect((await d.db.expenses.get(expense.id))?.isDeleted).toBe(true);
    spy.mockRejectedValueOnce(new Error("disque plein"));
    const again = await d.deletion.deleteExpense(expense.id, scope.businessId, scope.workspaceId, USER, uid);
    expect(again.error).toBe("disque plein");
    expect(logLines()).toEqual(["Error deleting expense:", "Error deleting expense:"]);
    spy.mockRestore();

    // A failed activity entry does not fail the restore.
    await d.deletion.deleteExpense(expense.id, scope.businessId, scope.workspaceId, USER, uid);
    vi.spyOn(d.sync, "createActivityLog").mockRejectedValueOnce(new Error("hors ligne"));
    const restored = await d.deletion.restore("expense", expense.id, scope.businessId, scope.workspaceId, USER, uid);
    expect(restored).toMatchObject({ success: true, calculations: { treasuryAdjustment: -1000 } });
    expect(logLines()).toContain("Error logging restore action:");
  });

  it("never takes stock below 0", async () => {
    const d = device();
    const a = await d.sync.createStockItem({ ...scope, name: "Huile", quantity: 2, currentQuantity: 2 });
    const b = await d.sync.createStockItem({ ...scope, name: "Sucre", quantity: 4 });
    await d.deletion.deductStockFromQuickIncome({ ...scope, description: "Vente: 5 x Huile" }, USER);
    await d.deletion.deductStockFromItems(
      [
        { type: "stock", id: b.id, quantity: 9 },
        { type: "service", id: a.id, quantity: 1 },
      ],
      USER,
    );
    await d.sync._settleBackground();
    expect(await d.db.stock.get(a.id)).toMatchObject({ quantity: 0, currentQuantity: 0 });
    expect(await d.db.stock.get(b.id)).toMatchObject({ quantity: 0, currentQuantity: 0 });
    expect((await remote("stock", a.id)).quantity).toBe(0);
    expect((await remote("stock", b.id)).quantity).toBe(0);
    // No sale text, no description: nothing moves.
    await d.deletion.restoreStockFromQuickIncome({ ...scope, description: "Vente rapide" }, USER);
    await d.deletion.restoreStockFromQuickIncome({ ...scope }, USER);
    expect(await d.db.stock.get(a.id)).toMatchObject({ quantity: 0 });
  });

  it("refuses to restore an entity type it does not know, changing nothing", async () => {
    const d = device();
    const entityId = generateId();
    const entry = await d.sync.createDeletionHistory({
      ...scope,
      entityType: "widget",
      entityId,
      entityName: "Truc",
      deletedAt: Date.now(),
      affectedEntities: [],
      calculations: {},
      canRestore: true,
    });
    expect(await d.deletion.restore("widget", entityId, scope.businessId, scope.workspaceId, USER, uid)).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error: "Type d'entité non supporté: widget",
    });
    expect(await d.db.deletionHistory.get(entry.id)).toMatchObject({ canRestore: true });
  });

  // Names that every object answers to: the restore must not take them for entity types.
  it.each(["constructor", "toString"])("refuses to restore the type %s, changing nothing", async (entityType) => {
    const d = device();
    const entityId = generateId();
    const entry = await d.sync.createDeletionHistory({ ...scope, entityType, entityId, canRestore: true });
    const result = await d.deletion.restore(entityType, entityId, scope.businessId, scope.workspaceId, USER, uid);
    expect(result).toEqual({
      success: false,
      affectedEntities: [],
      calculations: {},
      error: `Type d'entité non supporté: ${entityType}`,
    });
    expect(logLines()).toEqual(["Error restoring entity:"]);
    expect(await d.db.deletionHistory.get(entry.id)).toMatchObject({ canRestore: true });
  });

  it("gives back the stock lines of a deleted reservation, and its restore on its own takes them again", async () => {
    const d = device();
    const rice = await d.sync.createStockItem({ ...scope, name: "Riz 25kg", quantity: 10, currentQuantity: 10 });
    // No currentQuantity: the quantity is the current one.
    const oil = await d.sync.createStockItem({ ...scope, name: "Huile 5L", quantity: 6 });
    const reservation = await d.sync.createReservation({
      ...scope,
      guestName: "Aminata",
      amountPaid: 1500,
      status: "confirmed",
      items: [
        { type: "stock", id: rice.id, name: "Riz 25kg", quantity: 2 },
        // Not a stock line: it moves nothing, even though it names an item.
        { type: "service", id: oil.id, name: "Livraison", quantity: 5 },
        { type: "stock", id: oil.id, name: "Huile 5L", quantity: 3 },
        { type: "stock", id: rice.id, name: "Riz 25kg", quantity: 1 },
      ],
    });
    await d.sync._settleBackground();
    const quantities = async () =>
      Promise.all(
        [rice, oil].map(async (item) => {
          const local = await d.db.stock.get(item.id);
          return [local?.quantity, local?.currentQuantity, (await remote("stock", item.id)).quantity];
        }),
      );

    const deleted = await d.deletion.deleteReservation(reservation.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(deleted).toEqual({
      success: true,
      affectedEntities: [{ type: "reservation", ids: [reservation.id], action: "deleted" }],
      calculations: { treasuryAdjustment: -1500 },
    });
    expect(await quantities()).toEqual([
      [13, 13, 13],
      [9, 9, 9],
    ]);
    expect(await d.db.stock.get(oil.id)).toMatchObject({ updatedBy: USER });

    const restored = await d.deletion.restore(
      "reservation",
      reservation.id,
      scope.businessId,
      scope.workspaceId,
      "Ibrahim Sow",
      uid,
    );
    await d.sync._settleBackground();
    expect(restored).toMatchObject({
      success: true,
      affectedEntities: [],
      // The reservation's entry stores the payments as paymentsDeducted, no treasury adjustment.
      calculations: { treasuryAdjustment: 0 },
    });
    expect(await quantities()).toEqual([
      [10, 10, 10],
      [6, 6, 6],
    ]);
    expect(await d.db.stock.get(rice.id)).toMatchObject({ updatedBy: "Ibrahim Sow" });
    expect(await d.db.reservations.get(reservation.id)).toMatchObject({
      isDeleted: false,
      deletedAt: null,
      status: "cancelled",
    });
    expect((await remote("reservations", reservation.id)).isDeleted).toBe(false);
  });

  it("restores and purges a stock item whose local copy the deletion removed, from the server's copy", async () => {
    const d = device();
    const item = await d.sync.createStockItem({ ...scope, name: "Bougie", quantity: 7 });
    await d.sync._settleBackground();
    expect((await d.deletion.deleteStockItem(item.id, scope.businessId, scope.workspaceId, USER, uid)).success).toBe(
      true,
    );
    await d.sync._settleBackground();
    expect(await d.db.stock.get(item.id)).toBeUndefined();
    expect((await remote("stock", item.id)).isDeleted).toBe(true);

    const restored = await d.deletion.restore("stock", item.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect(restored).toMatchObject({ success: true });
    expect(await d.db.stock.get(item.id)).toMatchObject({
      name: "Bougie",
      quantity: 7,
      currentQuantity: 7,
      isDeleted: false,
    });
    expect((await remote("stock", item.id)).isDeleted).toBe(false);

    // Deleted again (a new entry), then purged while this device no longer holds it.
    await d.deletion.deleteStockItem(item.id, scope.businessId, scope.workspaceId, USER, uid);
    await d.sync._settleBackground();
    expect((await d.deletion.purge("stock", item.id, scope.businessId, scope.workspaceId, USER, uid)).success).toBe(
      true,
    );
    expect((await remote("stock", item.id)).isPurged).toBe(true);
  });

  it("fails a restore or purge whose record neither this device nor the server has", async () => {
    const d = device();
    const entityId = generateId();
    const entry = await d.sync.createDeletionHistory({
      ...scope,
      entityType: "expense",
      entityId,
      entityName: "Fantôme",
      deletedAt: Date.now(),
      affectedEntities: [],
      calculations: { treasuryAdjustment: 100 },
      canRestore: true,
    });
    const restored = await d.deletion.restore("expense", entityId, scope.businessId, scope.workspaceId, USER, uid);
    expect(restored.success).toBe(false);
    expect(restored.error).toMatch(/introuvable/);
    expect(logLines()).toContain("Error restoring entity:");
    expect(await d.db.deletionHistory.get(entry.id)).toMatchObject({ canRestore: true });

    const purged = await d.deletion.purge("expense", entityId, scope.businessId, scope.workspaceId, USER, uid);
    expect(purged.success).toBe(false);
    expect(logLines()).toContain("Error purging entity:");
    expect((await d.db.deletionHistory.get(entry.id))?.isPurged).toBeFalsy();
    expect(
      await d.deletion.purge("expense", generateId(), scope.businessId, scope.workspaceId, USER, uid),
    ).toMatchObject({
      success: false,
      error: "Aucun historique de suppression trouvé",
    });
  });

  it("lists the trash newest first, ties by descending id, and nothing for a workspace without deletions", async () => {
    const d = device();
    const rows = [
      { id: "aaaaaaaaaaaaaaa", deletedAt: 100 },
      { id: "bbbbbbbbbbbbbbb", deletedAt: 300 },
      { id: "ccccccccccccccc", deletedAt: 100 },
      { id: "ddddddddddddddd", deletedAt: 200, isPurged: true },
    ];
    await d.db.deletionHistory.bulkPut(rows.map((r) => ({ ...r, workspaceId: "w1", entityId: "x" })));
    await d.db.deletionHistory.put({ id: "eeeeeeeeeeeeeee", workspaceId: "w2", deletedAt: 999 });
    expect((await d.deletion.getDeletionHistory("w1")).map((e) => e.id)).toEqual([
      "bbbbbbbbbbbbbbb",
      "ddddddddddddddd",
      "ccccccccccccccc",
      "aaaaaaaaaaaaaaa",
    ]);
    expect(await d.deletion.getDeletionHistory("w3")).toEqual([]);
  });
});
