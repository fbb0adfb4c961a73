// Every entity write against the real quillo-server: made online it reaches the server at once; made while the
// network is away (the client points at a closed port, or the server is stopped) it lands locally, waits in the
// offline queue, and the next replay brings the server to the same state.
import type PocketBase from "pocketbase";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import type { TestServer } from "../../test/server";
import type { SyncQueueEntry } from "../records";
import { closedUrl, describeWithServer, networkSwitch, sentDuring, serverWithOwner, serviceFor } from "./writeTesting";

type Fields = Record<string, unknown>;
type Op = (...args: unknown[]) => Promise<unknown>;
type Device = ReturnType<typeof serviceFor>;
const call = (service: object, op: string, ...args: unknown[]) => (service as Record<string, Op>)[op](...args);

const queued = async (db: Device["db"]): Promise<SyncQueueEntry[]> => db.syncQueue.orderBy("timestamp").toArray();

describeWithServer("entity writes", () => {
  let server: TestServer;
  let pb: PocketBase;
  let uid: string;
  let scope: { businessId: string; workspaceId: string };
  let net: ReturnType<typeof networkSwitch>;

  beforeAll(async () => {
    // The failed sends these tests provoke are logged; keep the run's output readable.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    ({ server, pb, uid, scope } = await serverWithOwner("Chez Awa"));
    net = networkSwitch(pb, await closedUrl());
  });
  afterEach(() => net.online());
  afterAll(async () => {
    vi.restoreAllMocks();
    await server?.stop();
  });

  const remote = (collection: string, id: string) => pb.collection(collection).getOne(id);

  // A record made online without an activity entry, once the server holds it.
  async function heldRecord({ service }: Device, create: string, input: Fields): Promise<string> {
    const created = (await call(service, create, { ...input, ...scope }, { silent: true })) as Fields;
    await service._settleBackground();
    return String(created.id);
  }

  // The network comes back and the replay empties the queue.
  async function replayOnline({ db, service }: Device) {
    net.online();
    await service.syncToCloud();
    expect(await db.syncQueue.count()).toBe(0);
  }

  // Creates: the local record, the queue entries while offline (the record, then its activity entry when the
  // operation writes one), and the server record after the replay.
  const creates: Array<{
    op: string;
    table: string;
    // The remote collection, when it is not the table.
    collection?: string;
    input: Fields;
    // What the server record holds, when it is not the whole input.
    remote?: Fields;
    activity?: string;
  }> = [
    {
      op: "createStockItem",
      table: "stock",
      input: { name: "Savon", price: 500, quantity: 12, unit: "pièce", createdBy: "uid-vendeur" },
      remote: { itemName: "Savon", name: "Savon", price: 500, quantity: 12, unit: "pièce", createdby: "uid-vendeur" },
      activity: "Création d'article: Savon",
    },
    {
      op: "createClient",
      table: "clients",
      input: { name: "Awa Koné", phoneNumber: "0701020304", email: "awa@example.com" },
      remote: { name: "Awa Koné", phoneNumber: "0701020304" },
      activity: "Création du client: Awa Koné",
    },
    {
      op: "createExpense",
      table: "expenses",
      input: { itemName: "Loyer", category: "Local", amount: 50000, description: "Décembre" },
      remote: { itemName: "Loyer", amount: 50000 },
      activity: "Ajout de dépense: Loyer",
    },
    {
      op: "createQuickIncome",
      table: "quickIncomes",
      input: { description: "Vente: 2 x Savon", amount: 1000 },
      activity: "Revenu rapide ajouté: Vente: 2 x Savon",
    },
    {
      op: "createReservation",
      table: "reservations",
      input: { guestName: "Koffi", status: "confirmed", totalAmount: 20000, amountPaid: 5000, items: [] },
      remote: { guestName: "Koffi", status: "confirmed", totalAmount: 20000 },
      activity: "Nouvelle prestation: Koffi",
    },
    { op: "createInvestment", table: "investments", input: { name: "Réfrigérateur", initialAmount: 300000 } },
    {
      op: "createSupplier",
      table: "suppliers",
      input: { name: "Grossiste Plateau", phoneNumber: "0102030405", category: "Alimentation" },
      remote: { name: "Grossiste Plateau", category: "Alimentation" },
    },
    { op: "createStandardTask", table: "tasks", input: { title: "Inventaire", status: "todo", priority: "high" } },
    {
      op: "createProfit",
      table: "profits",
      input: { amount: 1500, relatedEntityId: "r".repeat(15) },
      remote: { amount: 1500 },
      activity: "Profit enregistré",
    },
    {
      op: "createDeletionHistory",
      table: "deletionHistory",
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
    const collection = c.collection ?? c.table;
    net.offline();
    const created = (await call(service, c.op, { ...c.input, ...scope })) as Fields;
    await service._settleBackground();
    const id = String(created.id);
    expect(id).toHaveLength(15);
    expect(await db.table(c.table).get(id)).toMatchObject({ ...c.input, ...scope, id });

    const entries = await queued(db);
    const own = entries.filter((e) => e.collection === collection && e.data.id === id);
    expect(own.map((e) => e.action)).toEqual(["create"]);
    // A stock item is queued in its stock form, the creator under the remote name.
    if (collection === "stock") {
      expect(own[0].data).toMatchObject({ createdby: "uid-vendeur", itemName: "Savon", isForSale: false });
      expect(own[0].data).not.toHaveProperty("createdBy");
    }
    const journal = entries.filter((e) => e.collection === "activityLogs" && e.data.id !== id);
    expect(journal.map((e) => e.data.action)).toEqual(c.activity ? [c.activity] : []);
    expect(entries).toHaveLength(1 + journal.length);

    await replayOnline({ db, service });
    expect(await remote(collection, id)).toMatchObject({ ...(c.remote ?? c.input), ...scope });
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
    expect(await remote(c.collection ?? c.table, String(created.id))).toMatchObject({
      ...(c.remote ?? c.input),
      ...scope,
    });
    if (c.activity) {
      const logged = await pb
        .collection("activityLogs")
        .getFirstListItem(pb.filter("action={:a} && businessId={:b}", { a: c.activity, b: scope.businessId }));
      expect(logged.actorUid).toBe(uid);
    }
  });

  // Updates: made on a record that the server holds, with one field changed while offline. A row: the operation, the
  // table, the record made by the entity's create, the change, and the remote collection when it is not the table.
  type UpdateCase = [op: string, table: string, input: Fields, change: Fields, collection?: string];
  const updates: UpdateCase[] = [
    ["updateStockItem", "stock", { name: "Riz", price: 10 }, { price: 12 }],
    ["updateClient", "clients", { name: "Awa" }, { phoneNumber: "0799" }],
    ["updateExpense", "expenses", { itemName: "Eau", amount: 10 }, { amount: 11 }],
    ["updateQuickIncome", "quickIncomes", { description: "Vente", amount: 5 }, { amount: 6 }],
    ["updateReservation", "reservations", { guestName: "Ali", status: "pending" }, { status: "confirmed" }],
    ["updateInvestment", "investments", { name: "Four", initialAmount: 1 }, { initialAmount: 2 }],
    ["updateSupplier", "suppliers", { name: "Sodeci" }, { category: "Eau" }],
    ["updateStandardTask", "tasks", { title: "Ranger", status: "todo" }, { status: "done" }],
    [
      "updateDeletionHistory",
      "deletionHistory",
      { entityType: "stock", entityName: "Riz", canRestore: true },
      { canRestore: false },
    ],
    ["updateActivityLog", "activityLog", { action: "Connexion" }, { action: "Déconnexion" }, "activityLogs"],
  ];

  it.each(updates)(
    "%s while offline is stored, queued and applied on the server by the replay",
    async (op, table, input, change, collection = table) => {
      const device = serviceFor(pb);
      const { db, service } = device;
      const id = await heldRecord(device, op.replace(/^update/, "create"), input);
      const before = (await db.table(table).get(id)) as Fields;

      net.offline();
      await call(service, op, { ...before, ...change }, { silent: true });
      await service._settleBackground();
      expect(await db.table(table).get(id)).toMatchObject({ ...change, id });
      const entries = await queued(db);
      expect(entries.map((e) => [e.collection, e.action, e.data.id])).toEqual([[collection, "update", id]]);
      expect(entries[0].data).toMatchObject(change);

      await replayOnline(device);
      expect(await remote(collection, id)).toMatchObject(change);
    },
  );

  // Deletes: the local effect at once; on the server the record is only flagged, by the replay. A row: the
  // operation, the table (also the remote collection), the record made by the entity's create, and the local record
  // after the delete (null: removed).
  type DeleteCase = [op: string, table: string, input: Fields, local: Fields | null];
  const deletes: DeleteCase[] = [
    ["deleteStockItem", "stock", { name: "Sucre" }, null],
    ["deleteClient", "clients", { name: "Moussa" }, { isDeleted: true }],
    [
      "deleteReservation",
      "reservations",
      { guestName: "Moussa", status: "confirmed" },
      { isDeleted: true, status: "cancelled" },
    ],
    ["deleteQuickIncome", "quickIncomes", { description: "Vente", amount: 3 }, { isDeleted: true }],
    ["deleteExpense", "expenses", { itemName: "Taxi", amount: 2 }, { isDeleted: true }],
    ["deleteInvestment", "investments", { name: "Vélo" }, { isDeleted: true }],
    ["deleteSupplier", "suppliers", { name: "Orange" }, { isDeleted: true }],
    ["deleteStandardTask", "tasks", { title: "Payer" }, { isDeleted: true }],
  ];

  it.each(deletes)(
    "%s while offline changes the local record, queues the flag and the replay sets it",
    async (op, table, input, expected) => {
      const device = serviceFor(pb);
      const { db, service } = device;
      const id = await heldRecord(device, op.replace(/^delete/, "create"), input);
      const before = Date.now();

      net.offline();
      await call(service, op, id, scope.businessId, scope.workspaceId);
      await service._settleBackground();
      const local = (await db.table(table).get(id)) as Fields | undefined;
      if (expected === null) expect(local).toBeUndefined();
      else {
        expect(local).toMatchObject(expected);
        expect(local!.updatedAt).toBeGreaterThanOrEqual(before);
      }
      const entries = await queued(db);
      expect(entries.map((e) => [e.collection, e.action, e.data])).toEqual([[table, "delete", { id }]]);

      await replayOnline(device);
      expect((await remote(table, id)).isDeleted).toBe(true);
    },
  );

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
    const { sent } = await sentDuring(pb, () => service.updateSupplier({ ...created, name: "Version 2" }));
    expect(sent).toEqual([]);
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
    const { sent } = await sentDuring(
      pb,
      async () => {
        // Both started before either answer came.
        await service.updateClient({ ...created, name: "Version 1" }, { silent: true });
        await service.updateClient({ ...created, name: "Version 2" }, { silent: true });
        await service._settleBackground();
      },
      (n) => (n === 1 ? { network: true } : undefined),
    );
    expect(sent.map((r) => r.body?.name)).toEqual(["Version 1"]);
    expect((await queued(db)).map((e) => e.data.name)).toEqual(["Version 1", "Version 2"]);
    await service.syncToCloud();
    expect((await remote("clients", created.id)).name).toBe("Version 2");
  });

  it("deleting a client this device does not hold changes nothing and sends nothing", async () => {
    const { db, service } = serviceFor(pb);
    const { sent } = await sentDuring(pb, () => service.deleteClient("x".repeat(15), scope.businessId));
    expect(sent).toEqual([]);
    expect(await db.clients.count()).toBe(0);
    expect(await db.syncQueue.count()).toBe(0);
  });

  it("purgeEntity while offline flags the record locally and the replay sets the flags on the server", async () => {
    const device = serviceFor(pb);
    const { db, service } = device;
    const id = await heldRecord(device, "createClient", { name: "Ibrahim" });
    net.offline();
    await service.purgeEntity("clients", id);
    const local = (await db.clients.get(id))!;
    expect(local).toMatchObject({ isPurged: true, name: "Ibrahim" });
    expect(local.purgedAt).toBe(local.updatedAt);
    const entries = await queued(db);
    expect(entries.map((e) => [e.collection, e.action, e.data])).toEqual([
      ["clients", "update", { id, isPurged: true, purgedAt: local.purgedAt, updatedAt: local.updatedAt }],
    ]);
    await replayOnline(device);
    expect(await remote("clients", id)).toMatchObject({ isPurged: true, purgedAt: local.purgedAt, name: "Ibrahim" });
  });

  it.each([
    { name: "an unknown table", table: "nothing" },
    { name: "a record this device does not hold", table: "clients" },
  ])("purgeEntity of $name does nothing", async ({ table }) => {
    const { db, service } = serviceFor(pb);
    const { sent } = await sentDuring(pb, () => service.purgeEntity(table, "z".repeat(15)));
    expect(sent).toEqual([]);
    expect(await db.syncQueue.count()).toBe(0);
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
    const item = { name: "Lait", currentQuantity: 4, createdBy: "u-1", note: "au frais", ...scope };
    const { sent, result: created } = await sentDuring(pb, () => service.createStockItem(item, { silent: true }));
    expect(await db.stock.get(created.id)).toEqual({ ...item, id: created.id });
    const post = sent.find((r) => r.method === "POST" && r.path === "/api/collections/stock/records")!;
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
