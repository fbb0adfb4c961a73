// The offline queue's replay against the real quillo-server: order, what each server answer does to an entry,
// the stock field renaming, and replays asked for at the same time. Network failures and 500 answers are injected
// at the fetch layer of the test's client (the real server has no way to answer 500 on demand), and say so.
import type PocketBase from "pocketbase";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ownerWithBusiness, type TestServer } from "../../test/server";
import { generateId } from "../ids";
import type { QueueAction, SyncQueueEntry } from "../records";
import { installReplayMoments } from "./queue";
import {
  describeWithServer,
  recordRequests,
  sentDuring,
  serverWithOwner,
  serviceFor,
  type Injected,
  type SentRequest,
} from "./writeTesting";

type Fields = Record<string, unknown>;

// While `navigator.onLine` says false (Node has no navigator of its own).
async function whileReportedOffline(run: () => Promise<void>) {
  Object.defineProperty(globalThis, "navigator", { value: { onLine: false }, configurable: true, writable: true });
  try {
    await run();
  } finally {
    delete (globalThis as { navigator?: unknown }).navigator;
  }
}

describe("replay moments", () => {
  it.each([
    { name: "online at load: one replay, then one per online event", offline: false, events: 2, replays: 3 },
    { name: "offline at load: replays only on online events", offline: true, events: 1, replays: 1 },
  ])("$name", async ({ offline, events, replays }) => {
    const target = new EventTarget();
    let count = 0;
    const replay = async () => void (count += 1);
    let stop = () => {};
    const install = async () => void (stop = installReplayMoments(replay, target));
    if (offline) await whileReportedOffline(install);
    else await install();
    for (let i = 0; i < events; i += 1) target.dispatchEvent(new Event("online"));
    expect(count).toBe(replays);
    stop();
    target.dispatchEvent(new Event("online"));
    expect(count).toBe(replays);
  });
});

describeWithServer("offline queue replay", () => {
  let server: TestServer;
  let pb: PocketBase;
  let scope: { businessId: string; workspaceId: string };
  let other: PocketBase;

  beforeAll(async () => {
    ({ server, pb, scope } = await serverWithOwner("Chez Koffi"));
    // A second client of the same user, to look at the server without going through the recorded one.
    other = (await ownerWithBusiness(server.url)).pb;
    other.authStore.save(pb.authStore.token, pb.authStore.record);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });
  afterAll(async () => {
    await server?.stop();
  });

  const client = (name: string, extra: Fields = {}): Fields => ({ id: generateId(), name, ...scope, ...extra });
  const onServer = async (collection: string, id: string) =>
    other
      .collection(collection)
      .getOne(id)
      .catch((e: { status: number }) => (e.status === 404 ? undefined : Promise.reject(e)));

  async function enqueue(
    db: ReturnType<typeof serviceFor>["db"],
    entries: Array<[string, QueueAction, Fields, number?]>,
  ) {
    for (const [collection, action, data, timestamp] of entries) {
      await db.syncQueue.add({ collection, action, data, timestamp: timestamp ?? Date.now() });
    }
  }
  // Five client creates queued one after the other.
  async function fiveQueued(db: ReturnType<typeof serviceFor>["db"]) {
    const records = ["1", "2", "3", "4", "5"].map((n) => client(`Client ${n}`));
    await enqueue(
      db,
      records.map((r) => ["clients", "create", r] as [string, QueueAction, Fields]),
    );
    return records;
  }
  const left = async (db: ReturnType<typeof serviceFor>["db"]) =>
    (await db.syncQueue.orderBy("timestamp").toArray()).map((e: SyncQueueEntry) => e.data.id);
  const ids = (sent: SentRequest[]) => sent.map((r) => (r.body?.id as string) ?? r.path.split("/").pop());

  it("replays in timestamp order, equal timestamps in the order they were added", async () => {
    const { db, service } = serviceFor(pb);
    const [a, b, c, d] = ["A", "B", "C", "D"].map((n) => client(n));
    await enqueue(db, [
      ["clients", "create", a, 3000],
      ["clients", "create", b, 1000],
      ["clients", "create", c, 2000],
      ["clients", "create", d, 1000],
    ]);
    const { sent } = await sentDuring(pb, () => service.syncToCloud());
    expect(ids(sent)).toEqual([b.id, d.id, c.id, a.id]);
    expect(await left(db)).toEqual([]);
  });

  it("a queued create that the server already holds (400) is dropped with a log line and the replay goes on", async () => {
    const { db, service } = serviceFor(pb);
    const held = client("Déjà là");
    await pb.collection("clients").create(held);
    const next = client("Suivant");
    await enqueue(db, [
      ["clients", "create", held],
      ["clients", "create", next],
    ]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await service.syncToCloud();
    expect(await left(db)).toEqual([]);
    expect(warn).toHaveBeenCalledWith(
      "[PB Sync] Item invalide (400), suppression de la file:",
      expect.objectContaining({ collection: "clients", action: "create", data: held }),
      expect.objectContaining({ status: 400 }),
    );
    expect((await onServer("clients", String(next.id)))?.name).toBe("Suivant");
  });

  it.each([
    { name: "with its businessId becomes a create", withBusiness: true, created: true },
    { name: "without businessId is dropped", withBusiness: false, created: false },
  ])("a queued update of a record the server does not know $name", async ({ withBusiness, created }) => {
    const { db, service } = serviceFor(pb);
    const record = client("Inconnu", { phoneNumber: "0101" });
    if (!withBusiness) delete record.businessId;
    await enqueue(db, [["clients", "update", record]]);
    await service.syncToCloud();
    expect(await left(db)).toEqual([]);
    const remote = await onServer("clients", String(record.id));
    if (created) expect(remote).toMatchObject({ name: "Inconnu", phoneNumber: "0101", ...scope });
    else expect(remote).toBeUndefined();
  });

  it.each([
    { name: "a record the server holds is flagged deleted, nothing else changes", held: true },
    { name: "a record the server does not have counts as sent", held: false },
  ])("a queued delete of $name", async ({ held }) => {
    const { db, service } = serviceFor(pb);
    const record = client("Adama", { status: "x" });
    if (held) await pb.collection("clients").create({ ...record, isDeleted: false });
    await enqueue(db, [["clients", "delete", { id: record.id }]]);
    const { sent } = await sentDuring(pb, () => service.syncToCloud());
    expect(sent).toEqual([
      { method: "PATCH", path: `/api/collections/clients/records/${record.id}`, body: { isDeleted: true } },
    ]);
    expect(await left(db)).toEqual([]);
    const remote = await onServer("clients", String(record.id));
    if (held) expect(remote).toMatchObject({ name: "Adama", isDeleted: true });
    else expect(remote).toBeUndefined();
  });

  it.each(["create", "update"] as const)(
    "a queued stock %s still carrying createdBy is sent with it as createdby, without createdBy",
    async (action) => {
      const { db, service } = serviceFor(pb);
      const item = {
        id: generateId(),
        name: "Pagne",
        itemName: "Pagne",
        quantity: 2,
        createdBy: "vendeuse-1",
        ...scope,
      };
      await enqueue(db, [["stock", action, item]]);
      const { sent } = await sentDuring(pb, () => service.syncToCloud());
      const bodies = sent.map((r) => r.body!);
      expect(bodies.length).toBeGreaterThan(0);
      for (const body of bodies) {
        expect(body.createdby).toBe("vendeuse-1");
        expect(body).not.toHaveProperty("createdBy");
      }
      expect(await left(db)).toEqual([]);
      expect(await onServer("stock", item.id)).toMatchObject({ name: "Pagne", createdby: "vendeuse-1" });
      // The queue entry itself is not rewritten: the local record keeps its own field name.
      expect(item.createdBy).toBe("vendeuse-1");
    },
  );

  it("a network failure (injected) at the third of five entries leaves the third to the fifth queued, in order", async () => {
    const { db, service } = serviceFor(pb);
    const records = await fiveQueued(db);
    const before = await db.syncQueue.orderBy("timestamp").toArray();
    const { sent } = await sentDuring(
      pb,
      () => service.syncToCloud(),
      (n): Injected | undefined => (n === 3 ? { network: true } : undefined),
    );
    expect(sent).toHaveLength(3);
    expect(await db.syncQueue.orderBy("timestamp").toArray()).toEqual(before.slice(2));
    for (const [i, r] of records.entries()) {
      expect(await onServer("clients", String(r.id)), `record ${i + 1}`).toEqual(i < 2 ? expect.anything() : undefined);
    }
    // The next replay picks up where this one stopped.
    await service.syncToCloud();
    expect(await left(db)).toEqual([]);
    for (const r of records) expect(await onServer("clients", String(r.id))).toBeDefined();
  });

  it.each([
    { at: 1, sent: 1, left: 5 },
    { at: 2, sent: 2, left: 4 },
  ])("a 500 (injected) at entry $at stops the replay: no later entry is sent", async ({ at, sent, left: count }) => {
    const { db, service } = serviceFor(pb);
    const records = await fiveQueued(db);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const log = await sentDuring(
      pb,
      () => service.syncToCloud(),
      (n): Injected | undefined => (n === at ? { status: 500 } : undefined),
    );
    expect(log.sent).toHaveLength(sent);
    expect(await left(db)).toEqual(records.slice(at - 1).map((r) => r.id));
    expect(await db.syncQueue.count()).toBe(count);
    expect(error).toHaveBeenCalledWith(
      "[PB Sync] syncToCloud stopped on error:",
      expect.objectContaining({ data: records[at - 1] }),
      expect.objectContaining({ status: 500 }),
    );
  });

  it("a replay while the web view reports offline sends nothing", async () => {
    const { db, service } = serviceFor(pb);
    await enqueue(db, [["clients", "create", client("Hors ligne")]]);
    const { sent } = await sentDuring(pb, () => whileReportedOffline(() => service.syncToCloud()));
    expect(sent).toEqual([]);
    expect(await db.syncQueue.count()).toBe(1);
  });

  it("isItemPendingSync and _addToSyncQueue: entries get increasing ids and the time of queueing", async () => {
    const { db, service } = serviceFor(pb);
    expect(await service.isItemPendingSync()).toBe(false);
    const before = Date.now();
    await service._addToSyncQueue("clients", "update", { id: "a" });
    await service._addToSyncQueue("clients", "delete", { id: "b" });
    expect(await service.isItemPendingSync()).toBe(true);
    const entries = await db.syncQueue.toArray();
    expect(entries.map((e) => [e.collection, e.action, e.data])).toEqual([
      ["clients", "update", { id: "a" }],
      ["clients", "delete", { id: "b" }],
    ]);
    expect(entries[1].id!).toBeGreaterThan(entries[0].id!);
    for (const e of entries) expect(e.timestamp).toBeGreaterThanOrEqual(before);
  });

  it("replays asked for at once (load, online event, direct calls) send each entry once, later entries included", async () => {
    const { db, service } = serviceFor(pb);
    const records = await fiveQueued(db);
    // An entry queued while the first pass is under way, as a failing background write would.
    const late = client("Tardif");
    const log = recordRequests(pb);
    const original = pb.beforeSend!;
    pb.beforeSend = async (url, options) => {
      if (log.sent.length === 0) await enqueue(db, [["clients", "create", late]]);
      return original(url, options);
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const target = new EventTarget();
    let replays: Promise<void>[] = [];
    const replay = () => {
      const p = service.syncToCloud();
      replays.push(p);
      return p;
    };
    try {
      const stop = installReplayMoments(replay, target);
      target.dispatchEvent(new Event("online"));
      replays = [...replays, service.syncToCloud(), service.syncToCloud()];
      await Promise.all(replays);
      stop();
    } finally {
      log.restore();
    }
    const posts = log.sent.filter((r) => r.method === "POST").map((r) => r.body!.id);
    expect(posts).toEqual([...records.map((r) => r.id), late.id]);
    expect(warn).not.toHaveBeenCalled();
    expect(await left(db)).toEqual([]);
  });
});
