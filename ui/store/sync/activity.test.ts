// The activity log's entries: actions, details and labels of the automatic entries, who is named as the actor,
// when no entry is written, and the times and ids of an entry. The client points at a closed port, so every entry
// is written locally and queued, which is what these tests look at; no server is needed.
import PocketBase from "pocketbase";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { autoActivity, deletionImpact, deletionLabel } from "./activity";
import { employeeDisplayLabel } from "./employeeLabel";
import { closedUrl, serviceFor } from "./writeTesting";

type Fields = Record<string, unknown>;

let offlineUrl: string;
beforeAll(async () => {
  // Every send fails here and is logged; keep the run's output readable.
  vi.spyOn(console, "warn").mockImplementation(() => {});
  offlineUrl = await closedUrl();
});
afterAll(() => {
  vi.restoreAllMocks();
});

function offlineClient(user?: Fields): PocketBase {
  const pb = new PocketBase(offlineUrl);
  pb.autoCancellation(false);
  if (user)
    pb.authStore.save("token-de-test", { collectionId: "_pb_users_auth_", collectionName: "users", ...user } as never);
  return pb;
}

describe("automatic activity entries", () => {
  it.each([
    {
      op: "createStockItem",
      record: { name: "Savon", price: 250, quantity: 10, unit: "pièce" },
      action: "Création d'article: Savon",
      details: { Prix: "250", Quantité: 10, Unité: "pièce" },
    },
    {
      op: "createStockItem",
      record: { name: "Sel", quantity: 0, unit: "" },
      action: "Création d'article: Sel",
      details: { Prix: "0", Quantité: 0, Unité: "N/A" },
    },
    {
      op: "updateStockItem",
      record: { name: "Savon", price: 300, unit: "carton" },
      action: "Mise à jour d'article: Savon",
      details: { NouveauPrix: "300", Unité: "carton" },
    },
    {
      op: "updateStockItem",
      record: { name: "Savon" },
      action: "Mise à jour d'article: Savon",
      details: { NouveauPrix: "0", Unité: "N/A" },
    },
    {
      op: "createClient",
      record: { name: "Awa", phoneNumber: "0701", email: "awa@example.com" },
      action: "Création du client: Awa",
      details: { Téléphone: "0701", Email: "awa@example.com" },
    },
    {
      op: "createClient",
      record: { name: "Awa" },
      action: "Création du client: Awa",
      details: { Téléphone: "N/A", Email: "N/A" },
    },
    {
      op: "updateClient",
      record: { name: "Awa", phoneNumber: "" },
      action: "Mise à jour du client: Awa",
      details: { Téléphone: "N/A" },
    },
    {
      op: "createExpense",
      record: { itemName: "Loyer", category: "Local", amount: 50000, description: "Décembre" },
      action: "Ajout de dépense: Loyer",
      details: { Catégorie: "Local", Montant: "50000", Description: "Décembre" },
    },
    {
      op: "createExpense",
      record: { itemName: "Taxi", amount: 1500 },
      action: "Ajout de dépense: Taxi",
      details: { Catégorie: "Général", Montant: "1500", Description: "Aucune" },
    },
    {
      op: "createQuickIncome",
      record: { description: "Vente: 3 x Savon", amount: 750 },
      action: "Revenu rapide ajouté: Vente: 3 x Savon",
      details: { Montant: "750" },
    },
    {
      op: "createReservation",
      record: { guestName: "Koffi", totalAmount: 20000 },
      action: "Nouvelle prestation: Koffi",
      details: { Client: "Koffi", Montant: "20000" },
    },
    {
      op: "createReservation",
      record: { guestName: "Koffi" },
      action: "Nouvelle prestation: Koffi",
      details: { Client: "Koffi", Montant: "0" },
    },
    {
      op: "updateReservation",
      record: { guestName: "Koffi", status: "confirmed", amountPaid: 5000 },
      action: "Prestation modifiée: Koffi",
      details: { Statut: "confirmed", Payé: "5000" },
    },
    {
      op: "updateReservation",
      record: { guestName: "Koffi", status: "pending" },
      action: "Prestation modifiée: Koffi",
      details: { Statut: "pending", Payé: "0" },
    },
    { op: "createProfit", record: { amount: 1200 }, action: "Profit enregistré", details: { amount: 1200 } },
    {
      op: "createDeletionHistory",
      record: {
        entityType: "client",
        entityName: "Awa",
        affectedEntities: [
          { type: "reservations", ids: ["a", "b", "c"], action: "deleted" },
          { type: "quickIncomes", ids: ["d"], action: "deleted" },
        ],
      },
      action: "Suppression du client: Awa",
      details: { Type: "client", Nom: "Awa", Impact: "2 éléments liés" },
    },
    {
      op: "createDeletionHistory",
      record: { entityType: "stock", entityName: "Savon", affectedEntities: [] },
      action: "Suppression de l'article de stock: Savon",
      details: { Type: "stock", Nom: "Savon", Impact: "Aucun" },
    },
  ] as const)("$op: $action $details", ({ op, record, action, details }) => {
    expect(autoActivity[op](record as Fields)).toEqual({ action, details });
  });

  it.each([
    ["client", "Suppression du client"],
    ["stock", "Suppression de l'article de stock"],
    ["reservation", "Suppression de la prestation"],
    ["quickIncome", "Suppression de vente rapide"],
    ["expense", "Suppression de dépense"],
    ["investment", "Suppression d'investissement"],
    ["supplier", "Suppression"],
    ["toString", "Suppression"],
    [undefined, "Suppression"],
  ])("deletion label of %s is %s", (type, label) => {
    expect(deletionLabel(type)).toBe(label);
  });

  it.each([
    {
      name: "two groups, whatever their ids",
      affected: [{ ids: ["a", "b", "c"] }, { ids: [] }],
      impact: "2 éléments liés",
    },
    { name: "one group", affected: [{ ids: ["a"] }], impact: "1 éléments liés" },
    { name: "an empty list", affected: [], impact: "Aucun" },
    { name: "no list", affected: undefined, impact: "Aucun" },
  ])("impact of $name: $impact", ({ affected, impact }) => {
    expect(deletionImpact(affected)).toBe(impact);
  });

  it.each([
    ["employee+22507080910@employes.quillo.local", "Employé #22507080910"],
    ["EMPLOYEE12345@example.com", "Employé #12345"],
    ["employer+42@example.com", "Employé #42"],
    ["employee+abc@example.com", "employee+abc@example.com"],
    ["awa@example.com", "awa@example.com"],
    ["", ""],
    [undefined, ""],
  ])("employeeDisplayLabel(%s) is %s", (email, label) => {
    expect(employeeDisplayLabel(email)).toBe(label);
  });
});

describe("_logAutoActivity", () => {
  const ws = "w".repeat(15);
  const biz = "b".repeat(15);

  it.each([
    {
      name: "the user's name",
      user: { id: "u1", name: "Awa", username: "awa", email: "awa@x.ci" },
      actor: ["u1", "Awa"],
    },
    { name: "the username", user: { id: "u1", username: "awa", email: "awa@x.ci" }, actor: ["u1", "awa"] },
    {
      name: "an employee's address",
      user: { id: "u2", email: "employee+0700@employes.quillo.local" },
      actor: ["u2", "Employé #0700"],
    },
    { name: "any other address", user: { id: "u3", email: "awa@x.ci" }, actor: ["u3", "awa@x.ci"] },
    { name: "nothing to show", user: { id: "u4" }, actor: ["u4", "Utilisateur"] },
    { name: "no signed-in user", user: undefined, actor: ["Système", "Utilisateur"] },
  ])("names the actor from $name", async ({ user, actor }) => {
    const { db, service } = serviceFor(offlineClient(user));
    const before = Date.now();
    await service._logAutoActivity("Action", { Clé: "valeur" }, ws, biz);
    await service._settleBackground();
    const [entry] = await db.activityLog.toArray();
    expect(entry).toMatchObject({
      workspaceId: ws,
      businessId: biz,
      actorUid: actor[0],
      actorDisplayName: actor[1],
      action: "Action",
      details: { Clé: "valeur" },
    });
    expect(entry.id).toHaveLength(15);
    expect(entry.timestamp).toBe(entry.deviceTimestamp);
    expect(entry.timestamp).toBeGreaterThanOrEqual(before);
    // The server is unreachable: the entry waits in the queue.
    const queued = await db.syncQueue.toArray();
    expect(queued.map((q) => [q.collection, q.action, q.data])).toEqual([["activityLogs", "create", entry]]);
  });

  it.each([
    {
      name: "the arguments win over the user's own",
      user: { id: "u1", businessId: "ub", assignedWorkspaceId: "uw" },
      args: [ws, biz],
      scope: { workspaceId: ws, businessId: biz },
    },
    {
      name: "the user's business and assigned workspace fill in",
      user: { id: "u1", businessId: "ub", assignedWorkspaceId: "uw" },
      args: ["", undefined],
      scope: { workspaceId: "uw", businessId: "ub" },
    },
    {
      name: "no business at all leaves the field out",
      user: undefined,
      args: [ws, ""],
      scope: { workspaceId: ws },
    },
  ])("scope: $name", async ({ user, args, scope }) => {
    const { db, service } = serviceFor(offlineClient(user));
    await service._logAutoActivity("Action", {}, args[0], args[1]);
    const [entry] = await db.activityLog.toArray();
    expect(entry).toMatchObject(scope);
    if (!("businessId" in scope)) expect(entry).not.toHaveProperty("businessId");
    await service._settleBackground();
  });

  it.each([
    { name: "no workspace argument, no assigned workspace and no signed-in user", user: undefined },
    { name: "a signed-in user without an assigned workspace", user: { id: "u1", name: "Awa", businessId: "b" } },
  ])("writes nothing with $name", async ({ user }) => {
    const { db, service } = serviceFor(offlineClient(user));
    await service._logAutoActivity("Action", {}, undefined, biz);
    await service._settleBackground();
    expect(await db.activityLog.count()).toBe(0);
    expect(await db.syncQueue.count()).toBe(0);
  });

  it("never fails the operation: a local database that cannot be written is swallowed", async () => {
    const { db, service } = serviceFor(offlineClient({ id: "u1" }));
    db.close();
    await expect(service._logAutoActivity("Action", {}, ws, biz)).resolves.toBeUndefined();
  });
});

describe("entries written by the operations", () => {
  const scope = { businessId: "b".repeat(15), workspaceId: "w".repeat(15) };

  it.each([
    {
      name: "createProfit silent",
      run: (s: Svc) => s.createProfit({ amount: 5, ...scope }, { silent: true }),
      actions: [],
    },
    { name: "createProfit", run: (s: Svc) => s.createProfit({ amount: 5, ...scope }), actions: ["Profit enregistré"] },
    {
      name: "createClient silent",
      run: (s: Svc) => s.createClient({ name: "A", ...scope }, { silent: true }),
      actions: [],
    },
    {
      name: "createInvestment (never journaled)",
      run: (s: Svc) => s.createInvestment({ name: "Four", ...scope }),
      actions: [],
    },
    {
      name: "createDeletionHistory (always journaled)",
      run: (s: Svc) => s.createDeletionHistory({ entityType: "expense", entityName: "Taxi", ...scope }),
      actions: ["Suppression de dépense: Taxi"],
    },
    {
      name: "createStockItem, entry written before it returns",
      run: (s: Svc) => s.createStockItem({ name: "Riz", price: 700, quantity: 3, ...scope }),
      actions: ["Création d'article: Riz"],
      beforeSettling: true,
    },
    {
      name: "updateStockItem silent",
      run: (s: Svc) => s.updateStockItem({ id: "s".repeat(15), name: "Riz", ...scope }, { silent: true }),
      actions: [],
    },
  ])("$name", async ({ run, actions, beforeSettling }) => {
    const { db, service } = serviceFor(offlineClient({ id: "u1", name: "Awa" }));
    await run(service);
    if (beforeSettling) expect((await db.activityLog.toArray()).map((e) => e.action)).toEqual(actions);
    await service._settleBackground();
    expect((await db.activityLog.toArray()).map((e) => e.action)).toEqual(actions);
  });

  it.each([
    {
      name: "kept when given",
      entry: { id: "e".repeat(15), deviceTimestamp: 111, timestamp: 222 },
      id: "e".repeat(15),
      times: [111, 222],
    },
    { name: "now when absent, a new id for a 20-character one", entry: { id: "e".repeat(20) }, id: null, times: null },
    {
      name: "a non-number timestamp and a zero device time replaced",
      entry: { deviceTimestamp: 0, timestamp: "hier" },
      id: null,
      times: null,
    },
  ])("createActivityLog: id and times $name", async ({ entry, id, times }) => {
    const { db, service } = serviceFor(offlineClient());
    const before = Date.now();
    const stored = await service.createActivityLog({ action: "Connexion", ...scope, ...entry });
    await service._settleBackground();
    expect(await db.activityLog.get(String(stored.id))).toEqual(stored);
    if (id) expect(stored.id).toBe(id);
    else {
      expect(stored.id).toHaveLength(15);
      expect(stored.id).not.toBe(entry.id);
    }
    if (times) expect([stored.deviceTimestamp, stored.timestamp]).toEqual(times);
    else {
      expect(stored.deviceTimestamp).toBeGreaterThanOrEqual(before);
      expect(stored.timestamp).toBeGreaterThanOrEqual(before);
    }
  });

  it("updateActivityLog without an id does nothing", async () => {
    const { db, service } = serviceFor(offlineClient());
    await service.updateActivityLog({ action: "x" });
    await service._settleBackground();
    expect(await db.activityLog.count()).toBe(0);
    expect(await db.syncQueue.count()).toBe(0);
  });
});

type Svc = ReturnType<typeof serviceFor>["service"];
