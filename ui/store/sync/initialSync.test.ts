// The first download against the real server: scope filters with old ids, the fallback for a collection without
// `isDeleted`, the progress report and log lines, the workspaces, an unreachable server, and the marking of records
// deleted elsewhere while this device was away.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type PocketBase from "pocketbase";
import { client, hasServer, noServerReason, openSchema, startServer, type TestServer } from "../../test/server";
import { QuilloGestionDB } from "../db";
import { generateId } from "../ids";
import { createSyncService } from "../syncService";
import { readInitialSyncArgs, runInitialSync } from "./initialSync";
import { testDevice } from "./testing";

const B = generateId();
const OLD_B = "-Oold" + generateId().slice(0, 10);
const OTHER_B = generateId();
const W1 = generateId();
const W2 = generateId();
const OLD_W = "-Oolw" + generateId().slice(0, 10);

describe("initialSync call forms", () => {
  it.each([
    ["positional", [B, W1, undefined] as const, { businessId: B, workspaceId: W1 }],
    [
      "scope",
      [{ businessId: B, workspaceId: W1, oldBusinessId: OLD_B }, undefined] as const,
      { businessId: B, workspaceId: W1, oldBusinessId: OLD_B },
    ],
  ])("%s form", (_name, args, scope) => {
    const progress = () => {};
    const read = readInitialSyncArgs(args[0] as never, (args[1] ?? progress) as never, progress);
    expect(read.scope).toEqual(scope);
    expect(read.onProgress).toBe(progress);
  });
});

describe.skipIf(!hasServer)(`initialSync against the server${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  let seed: PocketBase;
  // `profits` lacks `isDeleted` on this server: its main filter is refused and the base filter is used.
  const schema = openSchema((s) => {
    const profits = s.collections.find((c) => c.name === "profits")!;
    profits.fields = (profits.fields as Array<{ name: string }>).filter((f) => f.name !== "isDeleted");
    profits.indexes = (profits.indexes as Array<{ fields: string[] }>).filter((i) => !i.fields.includes("isDeleted"));
  });

  const put = (collection: string, fields: Record<string, unknown>) =>
    seed.collection(collection).create({ id: generateId(), isDeleted: false, ...fields });

  beforeAll(async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    server = await startServer({ schemaFile: schema });
    seed = client(server.url);
    await seed.collection("workspaces").create({ id: W1, name: "Boutique", type: "Commerce", businessId: B });
    await seed.collection("workspaces").create({ id: W2, name: "Dépôt", type: "Commerce", businessId: B });
    await seed
      .collection("workspaces")
      .create({ id: generateId(), name: "Autre", type: "Commerce", businessId: OTHER_B });
  });
  afterAll(async () => {
    await server?.stop();
  });

  it("downloads the scope of every collection, with old ids, and stores deleted profits with their flag", async () => {
    const rows = {
      stockHere: await put("stock", { businessId: B, workspaceId: W1, name: "Riz", quantity: 5 }),
      stockDeleted: await put("stock", { businessId: B, workspaceId: W1, name: "Huile", isDeleted: true }),
      stockOtherWs: await put("stock", { businessId: B, workspaceId: W2, name: "Sucre" }),
      stockOldB: await put("stock", { businessId: OLD_B, workspaceId: W1, name: "Sel" }),
      stockOldW: await put("stock", { businessId: B, workspaceId: OLD_W, name: "Thé" }),
      stockOtherB: await put("stock", { businessId: OTHER_B, workspaceId: W1, name: "Café" }),
      client: await put("clients", { businessId: B, workspaceId: W1, name: "Awa" }),
      task: await put("tasks", { businessId: B, workspaceId: W1, title: "Inventaire" }),
      log: await put("activityLogs", { businessId: B, workspaceId: W1, action: "Connexion" }),
      history: await put("deletionHistory", { businessId: B, workspaceId: W1, entityType: "client" }),
      profit: await put("profits", { businessId: B, workspaceId: W1, amount: 100 }),
    };
    await seed.collection("profits").update(rows.profit.id, { isDeleted: true }); // ignored: no such field

    const device = testDevice(client(server.url));
    const progress: Array<[number, string]> = [];
    const logs = vi.spyOn(console, "log").mockImplementation(() => {});
    await runInitialSync(
      device,
      { businessId: B, workspaceId: W1, oldBusinessId: OLD_B, oldWorkspaceId: OLD_W },
      (p, m) => progress.push([p, m]),
    );

    expect(progress).toEqual([
      [10, "Connexion à PocketBase..."],
      [30, "Téléchargement des données..."],
      [70, "Traitement des données..."],
      [100, "Synchronisation terminée !"],
    ]);
    const stock = await device.db.stock.toArray();
    expect(stock.map((r) => r.name).sort()).toEqual(["Riz", "Sel", "Thé"]);
    for (const r of stock) expect(r.businessId).toBe(B);
    expect((await device.db.stock.get(rows.stockOldW.id))?.workspaceId).toBe(OLD_W);
    expect(await device.db.stock.get(rows.stockHere.id)).toMatchObject({ quantity: 5, itemName: "Riz" });
    expect(await device.db.clients.get(rows.client.id)).toMatchObject({ name: "Awa", itemName: "Awa" });
    expect(await device.db.tasks.count()).toBe(1);
    expect(await device.db.activityLog.count()).toBe(1);
    expect(await device.db.deletionHistory.count()).toBe(1);
    expect(await device.db.profits.get(rows.profit.id)).toMatchObject({ amount: 100, businessId: B });
    expect(await device.db.expenses.count()).toBe(0);
    const workspaces = await device.db.workspaces.toArray();
    expect(workspaces.map((w) => w.id).sort()).toEqual([W1, W2].sort());

    const lines = logs.mock.calls.map((c) => c.join(" "));
    logs.mockRestore();
    expect(lines).toContain(`[PB Sync] Lancement de initialSync pour: ${B} ${W1}`);
    expect(lines).toContain("📥 [PB Sync] 3 items sauvegardés dans stock");
    expect(lines).toContain("📥 [PB Sync] 1 items sauvegardés dans activityLogs");
    expect(lines.some((l) => l.includes("sauvegardés dans expenses"))).toBe(false);

    // Positional form: no old ids, so the old business's and old workspace's records stay out.
    const plain = testDevice(client(server.url));
    await runInitialSync(plain, { businessId: B, workspaceId: W1 });
    expect((await plain.db.stock.toArray()).map((r) => r.name)).toEqual(["Riz"]);
  });

  it("replays the queue first and reports every step when the server cannot be reached", async () => {
    const order: string[] = [];
    const device = testDevice(client("http://127.0.0.1:1"), async () => {
      order.push("replay");
      throw new Error("replay failed");
    });
    await device.db.stock.put({ id: "keep00000000000", businessId: B, workspaceId: W1, name: "Local" });
    await runInitialSync(device, { businessId: B, workspaceId: W1 }, (p) => order.push(String(p)));
    expect(order).toEqual(["10", "replay", "30", "70", "100"]);
    expect(await device.db.stock.toArray()).toEqual([
      { id: "keep00000000000", businessId: B, workspaceId: W1, name: "Local" },
    ]);
  });

  it("stops without raising when the local database fails", async () => {
    const device = testDevice(client(server.url));
    await put("clients", { businessId: B, workspaceId: W1, name: "Fatou" });
    device.db.close();
    vi.spyOn(device.db, "transaction").mockImplementation(() => {
      throw new Error("disk full");
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const progress: number[] = [];
    await expect(
      runInitialSync(device, { businessId: B, workspaceId: W1 }, (p) => progress.push(p)),
    ).resolves.toBeUndefined();
    expect(progress).toEqual([10, 30, 70]);
    expect(errors.mock.calls.some((c) => c[0] === "[PB Sync] Erreur sync initiale:")).toBe(true);
    errors.mockRestore();
  });

  it("keeps the local state of a record whose write is still queued", async () => {
    const business = generateId();
    const ws = generateId();
    const row = await put("expenses", { businessId: business, workspaceId: ws, itemName: "Loyer", amount: 100 });
    const device = testDevice(client(server.url));
    await device.db.expenses.put({ id: row.id, businessId: business, workspaceId: ws, itemName: "Loyer", amount: 150 });
    await device.db.syncQueue.add({
      collection: "expenses",
      action: "update",
      data: { id: row.id, businessId: business, workspaceId: ws, itemName: "Loyer", amount: 150 },
      timestamp: Date.now(),
    });
    await runInitialSync(device, { businessId: business, workspaceId: ws });
    expect((await device.db.expenses.get(row.id))?.amount).toBe(150);
  });

  it("a second download rewrites exactly the records that differ from the server's copy", async () => {
    const business = generateId();
    const ws = generateId();
    const rows = await Promise.all(
      ["Loyer", "Transport", "Électricité", "Eau"].map((itemName, i) =>
        put("expenses", { businessId: business, workspaceId: ws, itemName, amount: 100 + i }),
      ),
    );
    const device = testDevice(client(server.url));
    await runInitialSync(device, { businessId: business, workspaceId: ws });
    const first = await device.db.expenses.bulkGet(rows.map((r) => r.id));

    // Changed on the server; changed locally with nothing queued (the server's copy wins); extra local field.
    await seed.collection("expenses").update(rows[0].id, { amount: 500 });
    await device.db.expenses.update(rows[1].id, { amount: 1 });
    await device.db.expenses.update(rows[2].id, { note: "ajout local" });
    const written: string[] = [];
    device.db.expenses.hook("creating", (key) => void written.push(String(key)));
    device.db.expenses.hook("updating", (_changes, key) => void written.push(String(key)));
    await runInitialSync(device, { businessId: business, workspaceId: ws });

    const second = await device.db.expenses.bulkGet(rows.map((r) => r.id));
    expect(second[0]).toMatchObject({ amount: 500 });
    expect(second[1]).toEqual(first[1]);
    expect(second[2]).toEqual(first[2]);
    expect(second[3]).toEqual(first[3]);
    expect(written.sort()).toEqual([rows[0].id, rows[1].id, rows[2].id].sort());
  });

  it("through the service: the queue is replayed by the guarded replay before the download", async () => {
    const business = generateId();
    const ws = generateId();
    const pb = client(server.url);
    const db = new QuilloGestionDB(`QuilloGestionDB-service-${process.pid}`);
    const service = createSyncService({ db, pb });
    const id = generateId();
    await service._addToSyncQueue("suppliers", "create", {
      id,
      businessId: business,
      workspaceId: ws,
      name: "Grossiste",
    });
    const progress: number[] = [];
    await service.initialSync(business, ws, (p) => progress.push(p));
    expect(progress).toEqual([10, 30, 70, 100]);
    expect(await db.syncQueue.count()).toBe(0);
    expect((await seed.collection("suppliers").getOne(id)).name).toBe("Grossiste");
    expect(await db.suppliers.get(id)).toMatchObject({ name: "Grossiste", businessId: business, workspaceId: ws });
  });

  describe("records deleted elsewhere while away", () => {
    it("are marked deleted, kept locally, unless a write of theirs is queued or the server never had them", async () => {
      const business = generateId();
      const ws = generateId();
      const other = generateId();
      const mk = (name: string) => put("clients", { businessId: business, workspaceId: ws, name });
      const live = await mk("Reste");
      const gone = await mk("Supprimé ailleurs");
      const pending = await mk("Modifié ici");
      const moved = await mk("Déplacé");
      const device = testDevice(client(server.url));
      await runInitialSync(device, { businessId: business, workspaceId: ws });
      expect(await device.db.clients.count()).toBe(4);

      // Away: another device deletes two records and moves one; this one edits one of the deleted ones offline.
      await seed.collection("clients").update(gone.id, { isDeleted: true });
      await seed.collection("clients").update(pending.id, { isDeleted: true });
      await seed.collection("clients").update(moved.id, { workspaceId: other });
      await device.db.clients.update(pending.id, { name: "Modifié ici (hors ligne)" });
      await device.db.syncQueue.add({
        collection: "clients",
        action: "update",
        data: { id: pending.id, name: "Modifié ici (hors ligne)" },
        timestamp: Date.now(),
      });
      // A record created here whose create has not reached the server yet (nor the queue).
      await device.db.clients.put({ id: generateId(), businessId: business, workspaceId: ws, name: "En route" });

      await runInitialSync(device, { businessId: business, workspaceId: ws });
      const byName = new Map((await device.db.clients.toArray()).map((r) => [r.name, r]));
      expect(byName.size).toBe(5);
      const flags = Object.fromEntries([...byName].map(([n, r]) => [n, !!r.isDeleted]));
      expect(flags).toEqual({
        Reste: false,
        "Supprimé ailleurs": true,
        "Modifié ici (hors ligne)": false,
        Déplacé: true,
        "En route": false,
      });
      expect(byName.get("Reste")?.id).toBe(live.id);
    });

    it("are not marked when the collection had to be listed without the main filter", async () => {
      const business = generateId();
      const ws = generateId();
      const profit = await put("profits", { businessId: business, workspaceId: ws, amount: 7 });
      const moved = await put("profits", { businessId: business, workspaceId: ws, amount: 9 });
      const device = testDevice(client(server.url));
      await runInitialSync(device, { businessId: business, workspaceId: ws });
      await seed.collection("profits").update(moved.id, { workspaceId: generateId() });
      await runInitialSync(device, { businessId: business, workspaceId: ws });
      expect(await device.db.profits.count()).toBe(2);
      expect((await device.db.profits.toArray()).every((r) => !r.isDeleted)).toBe(true);
      expect(await device.db.profits.get(profit.id)).toBeDefined();
    });
  });
});
