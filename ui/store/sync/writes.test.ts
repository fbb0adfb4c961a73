// Every entity write against the real quillo-server: made online it reaches the server at once; made while the
// network is away (the client points at a closed port, or the server is stopped) it lands locally, waits in the
// offline queue, and the next replay brings the server to the same state.
import type PocketBase from "pocketbase";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  hasServer,
  noServerReason,
  ownerWithBusiness,
  serverHasAuth,
  startServer,
  type TestServer,
} from "../../test/server";
import type { SyncQueueEntry } from "../records";
import { closedUrl, networkSwitch, recordRequests, serviceFor } from "./writeTesting";

type Fields = Record<string, unknown>;
type Op = (...args: unknown[]) => Promise<unknown>;
const call = (service: object, op: string, ...args: unknown[]) => (service as Record<string, Op>)[op](...args);

const queued = async (db: ReturnType<typeof serviceFor>["db"]): Promise<SyncQueueEntry[]> =>
  db.syncQueue.orderBy("timestamp").toArray();

describe.skipIf(!hasServer)(`entity writes${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  let pb: PocketBase;
  let uid: string;
  let scope: { businessId: string; workspaceId: string };
  let net: ReturnType<typeof networkSwitch>;

  beforeAll(async () => {
    // The failed sends these tests provoke are logged; keep the run's output readable.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    server = await startServer();
    if (!(await serverHasAuth(server.url))) throw new Error("this quillo-server build has no sign-in routes");
    const owner = await ownerWithBusiness(server.url, "Chez Awa");
    pb = owner.pb;
    uid = owner.user.id;
    scope = { businessId: owner.business.id, workspaceId: owner.workspace.id };
    net = networkSwitch(pb, await closedUrl());
  });
  afterEach(() => net.online());
  afterAll(async () => {
    vi.restoreAllMocks();
    await server?.stop();
  });

  const remote = (collection: string, id: string) => pb.collection(collection).getOne(id);

  // Creates: the local record, the queue entries while offline (the record, then its activity entry when the
  // operation writes one), and the server record after the replay.
  const creates: Array<{
    op: string;
    table: string;
    collection: string;
    input: Fields;
    local?: Fields;
    remote: Fields;
    activity?: string;
  }> = [
    {
      op: "createStockItem",
      table: "stock",
      collection: "stock",
      input: { name: "Savon", price: 500, quantity: 12, unit: "pièce", createdBy: "uid-vendeur" },
      remote: { itemName: "Savon", name: "Savon", price: 500, quantity: 12, unit: "pièce", createdby: "uid-vendeur" },
      activity: "Création d'article: Savon",
    },
    {
      op: "createClient",
      table: "clients",
      collection: "clients",
      input: { name: "Awa Koné", phoneNumber: "0701020304", email: "awa@example.com" },
      remote: { name: "Awa Koné", phoneNumber: "0701020304" },
      activity: "Création du client: Awa Koné",
    },
    {
      op: "createExpense",
      table: "expenses",
      collection: "expenses",
      input: { itemName: "Loyer", category: "Local", amount: 50000, description: "Décembre" },
      remote: { itemName: "Loyer", amount: 50000 },
      activity: "Ajout de dépense: Loyer",
    },
    {
      op: "createQuickIncome",
      table: "quickIncomes",
      collection: "quickIncomes",
      input: { description: "Vente: 2 x Savon", amount: 1000 },
      remote: { description: "Vente: 2 x Savon", amount: 1000 },
      activity: "Revenu rapide ajouté: Vente: 2 x Savon",
    },
    {
      op: "createReservation",
      table: "reservations",
      collection: "reservations",
      input: { guestName: "Koffi", status: "confirmed", totalAmount: 20000, amountPaid: 5000, items: [] },
      remote: { guestName: "Koffi", status: "confirmed", totalAmount: 20000 },
      activity: "Nouvelle prestation: Koffi",
    },
    {
      op: "createInvestment",
      table: "investments",
      collection: "investments",
      input: { name: "Réfrigérateur", initialAmount: 300000 },
      remote: { name: "Réfrigérateur", initialAmount: 300000 },
    },
    {
      op: "createSupplier",
      table: "suppliers",
      collection: "suppliers",
      input: { name: "Grossiste Plateau", phoneNumber: "0102030405", category: "Alimentation" },
      remote: { name: "Grossiste Plateau", category: "Alimentation" },
    },
    {
      op: "createStandardTask",
      table: "tasks",
      collection: "tasks",
      input: { title: "Inventaire", status: "todo", priority: "high" },
      remote: { title: "Inventaire", status: "todo", priority: "high" },
    },
    {
      op: "createProfit",
      table: "profits",
      collection: "profits",
      input: { amount: 1500, relatedEntityId: "r".repeat(15) },
      remote: { amount: 1500 },
      activity: "Profit enregistré",
    },
    {
      op: "createDeletionHistory",
      table: "deletionHistory",
      collection: "deletionHistory",
      input: {
        entityType: "client",
        entityId: "c".repeat(15),
        entityName: "Awa",
        affectedEntities: [
          { type: "reservations", ids: ["a", "b", "c"], action: "deleted" },
          { type: "quickIncomes", ids: ["d"], action: "deleted" },
        ],
        canRestore: true,
      },
      remote: { entityType: "client", entityName: "Awa", canRestore: true },
      activity: "Suppression du client: Awa",
    },
    {
      op: "createActivityLog",
      table: "activityLog",
      collection: "activityLogs",
      input: { action: "Connexion", actorUid: "someone", actorDisplayName: "Awa", details: { Appareil: "PC" } },
      remote: { action: "Connexion", actorDisplayName: "Awa" },
    },
  ];

  it.each(creates)("$op while offline is stored, queued and created on the server by the replay", async (c) => {
    const { db, service } = serviceFor(pb);
    net.offline();
    const created = (await call(service, c.op, { ...c.input, ...scope })) as Fields;
    await service._settleBackground();
    const id = String(created.id);
    expect(id).toHaveLength(15);
    expect(await db.table(c.table).get(id)).toMatchObject({ ...c.input, ...scope, id });

    const entries = await queued(db);
    const own = entries.filter((e) => e.collection === c.collection && e.data.id === id);
    expect(own.map((e) => e.action)).toEqual(["create"]);
    // A stock item is queued in its stock form, the creator under the remote name.
    if (c.collection === "stock") {
      expect(own[0].data).toMatchObject({ createdby: "uid-vendeur", itemName: "Savon", isForSale: false });
      expect(own[0].data).not.toHaveProperty("createdBy");
    }
    const journal = entries.filter((e) => e.collection === "activityLogs" && e.data.id !== id);
    expect(journal.map((e) => e.data.action)).toEqual(c.activity ? [c.activity] : []);
    expect(entries).toHaveLength(1 + journal.length);

    net.online();
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote(c.collection, id)).toMatchObject({ ...c.remote, ...scope });
    for (const entry of journal) {
      expect(await remote("activityLogs", String(entry.data.id))).toMatchObject({
        action: c.activity,
        actorUid: uid,
        ...scope,
      });
    }
  });

  it.each(creates)("$op online reaches the server without queueing", async (c) => {
    const { db, service } = serviceFor(pb);
    const created = (await call(service, c.op, { ...c.input, ...scope })) as Fields;
    await service._settleBackground();
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote(c.collection, String(created.id))).toMatchObject({ ...c.remote, ...scope });
    if (c.activity) {
      const logged = await pb
        .collection("activityLogs")
        .getFirstListItem(pb.filter("action={:a} && businessId={:b}", { a: c.activity, b: scope.businessId }));
      expect(logged.actorUid).toBe(uid);
    }
  });

  // Updates: made on a record that the server holds, with one field changed while offline.
  const updates: Array<{
    op: string;
    create: string;
    table: string;
    collection: string;
    input: Fields;
    change: Fields;
  }> = [
    {
      op: "updateStockItem",
      create: "createStockItem",
      table: "stock",
      collection: "stock",
      input: { name: "Riz", price: 10 },
      change: { price: 12 },
    },
    {
      op: "updateClient",
      create: "createClient",
      table: "clients",
      collection: "clients",
      input: { name: "Awa" },
      change: { phoneNumber: "0799" },
    },
    {
      op: "updateExpense",
      create: "createExpense",
      table: "expenses",
      collection: "expenses",
      input: { itemName: "Eau", amount: 10 },
      change: { amount: 11 },
    },
    {
      op: "updateQuickIncome",
      create: "createQuickIncome",
      table: "quickIncomes",
      collection: "quickIncomes",
      input: { description: "Vente", amount: 5 },
      change: { amount: 6 },
    },
    {
      op: "updateReservation",
      create: "createReservation",
      table: "reservations",
      collection: "reservations",
      input: { guestName: "Ali", status: "pending" },
      change: { status: "confirmed" },
    },
    {
      op: "updateInvestment",
      create: "createInvestment",
      table: "investments",
      collection: "investments",
      input: { name: "Four", initialAmount: 1 },
      change: { initialAmount: 2 },
    },
    {
      op: "updateSupplier",
      create: "createSupplier",
      table: "suppliers",
      collection: "suppliers",
      input: { name: "Sodeci" },
      change: { category: "Eau" },
    },
    {
      op: "updateStandardTask",
      create: "createStandardTask",
      table: "tasks",
      collection: "tasks",
      input: { title: "Ranger", status: "todo" },
      change: { status: "done" },
    },
    {
      op: "updateDeletionHistory",
      create: "createDeletionHistory",
      table: "deletionHistory",
      collection: "deletionHistory",
      input: { entityType: "stock", entityName: "Riz", canRestore: true },
      change: { canRestore: false },
    },
    {
      op: "updateActivityLog",
      create: "createActivityLog",
      table: "activityLog",
      collection: "activityLogs",
      input: { action: "Connexion" },
      change: { action: "Déconnexion" },
    },
  ];

  it.each(updates)("$op while offline is stored, queued and applied on the server by the replay", async (u) => {
    const { db, service } = serviceFor(pb);
    const created = (await call(service, u.create, { ...u.input, ...scope }, { silent: true })) as Fields;
    await service._settleBackground();
    const id = String(created.id);
    const before = (await db.table(u.table).get(id)) as Fields;

    net.offline();
    await call(service, u.op, { ...before, ...u.change }, { silent: true });
    await service._settleBackground();
    expect(await db.table(u.table).get(id)).toMatchObject({ ...u.change, id });
    const entries = await queued(db);
    expect(entries.map((e) => [e.collection, e.action, e.data.id])).toEqual([[u.collection, "update", id]]);
    expect(entries[0].data).toMatchObject(u.change);

    net.online();
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote(u.collection, id)).toMatchObject(u.change);
  });

  // Deletes: the local effect at once; on the server the record is only flagged, by the replay.
  const deletes: Array<{
    op: string;
    create: string;
    table: string;
    collection: string;
    input: Fields;
    local: Fields | null;
  }> = [
    {
      op: "deleteStockItem",
      create: "createStockItem",
      table: "stock",
      collection: "stock",
      input: { name: "Sucre" },
      local: null,
    },
    {
      op: "deleteClient",
      create: "createClient",
      table: "clients",
      collection: "clients",
      input: { name: "Moussa" },
      local: { isDeleted: true },
    },
    {
      op: "deleteReservation",
      create: "createReservation",
      table: "reservations",
      collection: "reservations",
      input: { guestName: "Moussa", status: "confirmed" },
      local: { isDeleted: true, status: "cancelled" },
    },
    {
      op: "deleteQuickIncome",
      create: "createQuickIncome",
      table: "quickIncomes",
      collection: "quickIncomes",
      input: { description: "Vente", amount: 3 },
      local: { isDeleted: true },
    },
    {
      op: "deleteExpense",
      create: "createExpense",
      table: "expenses",
      collection: "expenses",
      input: { itemName: "Taxi", amount: 2 },
      local: { isDeleted: true },
    },
    {
      op: "deleteInvestment",
      create: "createInvestment",
      table: "investments",
      collection: "investments",
      input: { name: "Vélo" },
      local: { isDeleted: true },
    },
    {
      op: "deleteSupplier",
      create: "createSupplier",
      table: "suppliers",
      collection: "suppliers",
      input: { name: "Orange" },
      local: { isDeleted: true },
    },
    {
      op: "deleteStandardTask",
      create: "createStandardTask",
      table: "tasks",
      collection: "tasks",
      input: { title: "Payer" },
      local: { isDeleted: true },
    },
  ];

  it.each(deletes)("$op while offline changes the local record, queues the flag and the replay sets it", async (d) => {
    const { db, service } = serviceFor(pb);
    const created = (await call(service, d.create, { ...d.input, ...scope }, { silent: true })) as Fields;
    await service._settleBackground();
    const id = String(created.id);
    const before = Date.now();

    net.offline();
    await call(service, d.op, id, scope.businessId, scope.workspaceId);
    await service._settleBackground();
    const local = (await db.table(d.table).get(id)) as Fields | undefined;
    if (d.local === null) expect(local).toBeUndefined();
    else {
      expect(local).toMatchObject(d.local);
      expect(local!.updatedAt).toBeGreaterThanOrEqual(before);
    }
    const entries = await queued(db);
    expect(entries.map((e) => [e.collection, e.action, e.data])).toEqual([[d.collection, "delete", { id }]]);

    net.online();
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
    expect((await remote(d.collection, id)).isDeleted).toBe(true);
  });

  it("a soft delete made online sends the changed fields, the reservation's status included", async () => {
    const { db, service } = serviceFor(pb);
    const created = await service.createReservation(
      { guestName: "Fatou", status: "confirmed", ...scope },
      { silent: true },
    );
    await service.deleteReservation(created.id, scope.businessId, scope.workspaceId);
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote("reservations", created.id)).toMatchObject({ isDeleted: true, status: "cancelled" });
  });

  // The server gets a record's writes in the order they were made: a later write never overtakes an earlier one
  // that waits in the queue, else the replay would put the older state back.
  it("a write of a record whose earlier write waits in the queue joins the queue instead of overtaking it", async () => {
    const { db, service } = serviceFor(pb);
    const created = await service.createSupplier({ name: "Version 0", ...scope });
    net.offline();
    await service.updateSupplier({ ...created, name: "Version 1" });
    net.online();
    const log = recordRequests(pb);
    try {
      await service.updateSupplier({ ...created, name: "Version 2" });
      expect(log.sent).toEqual([]);
    } finally {
      log.restore();
    }
    expect((await queued(db)).map((e) => e.data.name)).toEqual(["Version 1", "Version 2"]);
    await service.syncToCloud();
    expect((await remote("suppliers", created.id)).name).toBe("Version 2");
    expect(await db.syncQueue.count()).toBe(0);
    // With the queue empty again, writes go straight to the server.
    await service.updateSupplier({ ...created, name: "Version 3" });
    expect(await db.syncQueue.count()).toBe(0);
    expect((await remote("suppliers", created.id)).name).toBe("Version 3");
  });

  it("background writes of one record are sent one after the other: after a failure (injected) the next is queued behind it", async () => {
    const { db, service } = serviceFor(pb);
    const created = await service.createClient({ name: "Version 0", ...scope }, { silent: true });
    await service._settleBackground();
    const log = recordRequests(pb, (n) => (n === 1 ? { network: true } : undefined));
    try {
      // Both started before either answer came.
      await service.updateClient({ ...created, name: "Version 1" }, { silent: true });
      await service.updateClient({ ...created, name: "Version 2" }, { silent: true });
      await service._settleBackground();
      expect(log.sent.map((r) => r.body?.name)).toEqual(["Version 1"]);
    } finally {
      log.restore();
    }
    expect((await queued(db)).map((e) => e.data.name)).toEqual(["Version 1", "Version 2"]);
    await service.syncToCloud();
    expect((await remote("clients", created.id)).name).toBe("Version 2");
  });

  it("deleting a client this device does not hold changes nothing and sends nothing", async () => {
    const { db, service } = serviceFor(pb);
    const log = recordRequests(pb);
    try {
      await service.deleteClient("x".repeat(15), scope.businessId);
      expect(log.sent).toEqual([]);
      expect(await db.clients.count()).toBe(0);
      expect(await db.syncQueue.count()).toBe(0);
    } finally {
      log.restore();
    }
  });

  it("purgeEntity while offline flags the record locally and the replay sets the flags on the server", async () => {
    const { db, service } = serviceFor(pb);
    const created = await service.createClient({ name: "Ibrahim", ...scope }, { silent: true });
    await service._settleBackground();
    net.offline();
    await service.purgeEntity("clients", created.id);
    const local = (await db.clients.get(created.id))!;
    expect(local).toMatchObject({ isPurged: true, name: "Ibrahim" });
    expect(local.purgedAt).toBe(local.updatedAt);
    const entries = await queued(db);
    expect(entries.map((e) => [e.collection, e.action, e.data])).toEqual([
      ["clients", "update", { id: created.id, isPurged: true, purgedAt: local.purgedAt, updatedAt: local.updatedAt }],
    ]);
    net.online();
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote("clients", created.id)).toMatchObject({
      isPurged: true,
      purgedAt: local.purgedAt,
      name: "Ibrahim",
    });
  });

  it.each([
    { name: "an unknown table", table: "nothing" },
    { name: "a record this device does not hold", table: "clients" },
  ])("purgeEntity of $name does nothing", async ({ table }) => {
    const { db, service } = serviceFor(pb);
    const log = recordRequests(pb);
    try {
      await service.purgeEntity(table, "z".repeat(15));
      expect(log.sent).toEqual([]);
      expect(await db.syncQueue.count()).toBe(0);
    } finally {
      log.restore();
    }
  });

  it("the activity log's own table is purged on its remote collection", async () => {
    const { db, service } = serviceFor(pb);
    const entry = await service.createActivityLog({ action: "Connexion", ...scope });
    await service._settleBackground();
    await service.purgeEntity("activityLog", String(entry.id));
    expect(await db.syncQueue.count()).toBe(0);
    expect((await remote("activityLogs", String(entry.id))).isPurged).toBe(true);
  });

  it("a write made while the server is stopped is queued and reaches the server once it is back", async () => {
    const { db, service } = serviceFor(pb);
    await server.halt();
    try {
      const created = await service.createSupplier({ name: "Quincaillerie", ...scope });
      expect(await db.suppliers.get(created.id)).toMatchObject({ name: "Quincaillerie" });
      expect(await service.isItemPendingSync()).toBe(true);
      await service.syncToCloud();
      expect(await service.isItemPendingSync()).toBe(true);
    } finally {
      await server.restart();
    }
    await service.syncToCloud();
    expect(await service.isItemPendingSync()).toBe(false);
    const listed = await pb
      .collection("suppliers")
      .getFullList({ filter: pb.filter("name={:n} && businessId={:b}", { n: "Quincaillerie", b: scope.businessId }) });
    expect(listed).toHaveLength(1);
  });

  it("createStockItem stores the caller's record locally and sends exactly the stock form", async () => {
    const { db, service } = serviceFor(pb);
    const log = recordRequests(pb);
    try {
      const item = { name: "Lait", currentQuantity: 4, createdBy: "u-1", note: "au frais", ...scope };
      const created = await service.createStockItem(item, { silent: true });
      expect(await db.stock.get(created.id)).toEqual({ ...item, id: created.id });
      const post = log.sent.find((r) => r.method === "POST" && r.path === "/api/collections/stock/records")!;
      expect(Object.keys(post.body!).sort()).toEqual(
        [
          "id",
          "workspaceId",
          "businessId",
          "itemName",
          "name",
          "unit",
          "quantity",
          "isForSale",
          "lowStockThreshold",
          "purchasePrice",
          "imageUrl",
          "price",
          "createdAt",
          "updatedAt",
          "createdby",
          "updatedBy",
          "isDeleted",
          "isPurged",
        ].sort(),
      );
      expect(post.body).toMatchObject({ itemName: "Lait", quantity: 4, createdby: "u-1", isForSale: false, price: 0 });
    } finally {
      log.restore();
    }
  });

  it("a stock item under a short id moves to a new 15-character id and reaches the server through the queue", async () => {
    const { db, service } = serviceFor(pb);
    await db.stock.put({ id: "abc", name: "Huile", quantity: 3, createdBy: "u-2", ...scope });
    const moved = await service.updateStockItem({ id: "abc", name: "Huile", quantity: 3, createdBy: "u-2", ...scope });
    await service._settleBackground();
    expect(moved.id).toHaveLength(15);
    expect(await db.stock.get("abc")).toBeUndefined();
    expect(await db.stock.get(moved.id)).toMatchObject({
      name: "Huile",
      quantity: 3,
      createdBy: "u-2",
      createdby: "u-2",
    });
    // The server does not know the new id: the update is refused (404) and queued, then replayed as a create.
    const entries = await queued(db);
    expect(entries.map((e) => [e.collection, e.action, e.data.id])).toEqual([["stock", "update", moved.id]]);
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
    expect(await remote("stock", moved.id)).toMatchObject({ name: "Huile", quantity: 3, createdby: "u-2", ...scope });
  });
});
