// The local database against fake-indexeddb: the final schema, the upgrade path from databases stored by older
// builds, and the ordering and write rules that the sync and the screens rely on.
import Dexie from "dexie";
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuilloGestionDB } from "./db";
import { liveQuery, orderedBy, scanByField, whereAnyOf, whereEquals, whereEqualsNewestFirst } from "./queries";

// The final schema, written out independently of the schema history: table -> [primary key, ...indexes].
const FINAL: Record<string, string[]> = {
  reservations: ["id", "workspaceId", "businessId", "clientId", "status", "checkInDate", "checkOutDate"],
  expenses: ["id", "workspaceId", "businessId", "date"],
  clients: ["id", "workspaceId", "businessId", "phoneNumber"],
  stock: ["id", "workspaceId", "businessId"],
  investments: ["id", "workspaceId", "businessId", "date"],
  quickIncomes: ["id", "workspaceId", "businessId"],
  activityLog: ["id", "workspaceId", "deviceTimestamp"],
  syncQueue: ["++id", "collection", "action", "timestamp"],
  localImages: ["id", "stockItemId", "uploadStatus", "cloudinaryUrl", "createdAt"],
  imageUploadQueue: ["++id", "imageId", "timestamp", "retryCount"],
  syncMetadata: ["key", "updatedAt"],
  deletionHistory: [
    "id",
    "workspaceId",
    "businessId",
    "entityType",
    "entityId",
    "deletedAt",
    "deletedByUid",
    "canRestore",
  ],
  profits: ["id", "workspaceId", "businessId", "date", "relatedEntityId"],
  workspaces: ["id", "businessId"],
  businessProfile: ["id", "businessId"],
  suppliers: ["id", "workspaceId", "businessId", "phoneNumber", "category"],
  tasks: ["id", "workspaceId", "businessId", "status", "priority", "dueDate"],
  users: ["uid", "businessId", "email"],
};

// The schema of version 10 as an older build declared it (before the clientId index and the users table).
const V10: Record<string, string> = {
  reservations: "id, workspaceId, businessId, status, checkInDate, checkOutDate",
  expenses: "id, workspaceId, businessId, date",
  clients: "id, workspaceId, businessId, phoneNumber",
  stock: "id, workspaceId, businessId",
  investments: "id, workspaceId, businessId, date",
  quickIncomes: "id, workspaceId, businessId",
  activityLog: "id, workspaceId, deviceTimestamp",
  syncQueue: "++id, collection, action, timestamp",
  localImages: "id, stockItemId, uploadStatus, cloudinaryUrl, createdAt",
  imageUploadQueue: "++id, imageId, timestamp, retryCount",
  syncMetadata: "key, updatedAt",
  deletionHistory: "id, workspaceId, businessId, entityType, entityId, deletedAt, deletedByUid, canRestore",
  profits: "id, workspaceId, businessId, date, relatedEntityId",
  workspaces: "id, businessId",
  businessProfile: "id, businessId",
  suppliers: "id, workspaceId, businessId, phoneNumber, category",
  tasks: "id, workspaceId, businessId, status, priority, dueDate",
};

const NAME = "QuilloGestionDB";
let idb: IDBFactory;
let logs: string[];
const opened: Dexie[] = [];

function open(): QuilloGestionDB {
  const d = new QuilloGestionDB(NAME, { indexedDB: idb, IDBKeyRange });
  opened.push(d);
  return d;
}

beforeEach(() => {
  idb = new IDBFactory();
  logs = [];
  vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => void logs.push(args.map(String).join(" ")));
});

afterEach(() => {
  for (const d of opened.splice(0)) d.close();
  vi.restoreAllMocks();
});

// Stores one record in every table of an older database declared with `stores` at `version`.
async function storeOldDatabase(version: number, stores: Record<string, string>) {
  const old = new Dexie(NAME, { indexedDB: idb, IDBKeyRange });
  old.version(version).stores(stores);
  await old.open();
  for (const name of Object.keys(stores)) {
    const table = old.table(name);
    const primary = table.schema.primKey;
    const record: Record<string, unknown> = { businessId: "b1", workspaceId: "w1", note: name };
    if (!primary.auto) record[primary.keyPath as string] = `${name}-1`;
    if (name === "reservations") record.clientId = "c1";
    await table.add(record);
  }
  old.close();
}

function describeSchema(d: Dexie): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const t of d.tables) {
    const pk = t.schema.primKey;
    out[t.name] = [(pk.auto ? "++" : "") + pk.name, ...t.schema.indexes.map((i) => i.name)];
  }
  return out;
}

async function counts(d: Dexie): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const t of d.tables) out[t.name] = await t.count();
  return out;
}

describe("opening", () => {
  it("creates a fresh database with the eighteen tables of the final schema, empty, logging nothing", async () => {
    const d = open();
    await d.open();
    expect(describeSchema(d)).toEqual(FINAL);
    expect(d.tables).toHaveLength(18);
    expect(d.backendDB().version).toBe(140);
    expect(Object.values(await counts(d)).every((n) => n === 0)).toBe(true);
    expect(logs).toEqual([]);
  });

  it.each([
    {
      stored: 10,
      emptied: ["expenses", "quickIncomes", "reservations"],
      lines: [
        "[DB] v11 upgrade : tables expenses & quickIncomes vidées pour re-sync propre.",
        "[DB] v13 upgrade : table reservations vidée pour re-sync avec champ clientId.",
      ],
    },
    {
      stored: 11,
      emptied: ["reservations"],
      lines: ["[DB] v13 upgrade : table reservations vidée pour re-sync avec champ clientId."],
    },
    { stored: 13, emptied: [], lines: [] },
  ])("upgrades a database stored at version $stored: empties $emptied", async ({ stored, emptied, lines }) => {
    const v13 = { ...V10, reservations: "id, workspaceId, businessId, clientId, status, checkInDate, checkOutDate" };
    await storeOldDatabase(stored, stored >= 13 ? v13 : V10);
    const d = open();
    await d.open();
    expect(d.backendDB().version).toBe(140);
    expect(describeSchema(d)).toEqual(FINAL);
    const expected: Record<string, number> = {};
    for (const name of Object.keys(FINAL)) expected[name] = name === "users" || emptied.includes(name) ? 0 : 1;
    expect(await counts(d)).toEqual(expected);
    expect(await d.stock.get("stock-1")).toEqual({ id: "stock-1", businessId: "b1", workspaceId: "w1", note: "stock" });
    expect(logs).toEqual(lines);
  });

  it("opens a database stored at version 140 by raw IndexedDB without loss or upgrade", async () => {
    await new Promise<void>((resolve, reject) => {
      const req = idb.open(NAME, 140);
      req.onupgradeneeded = () => {
        for (const [name, [pk, ...indexes]] of Object.entries(FINAL)) {
          const auto = pk.startsWith("++");
          const store = req.result.createObjectStore(name, { keyPath: pk.replace("++", ""), autoIncrement: auto });
          for (const index of indexes) store.createIndex(index, index);
          store.add(auto ? { note: name } : { [pk]: `${name}-1`, note: name });
        }
      };
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
      req.onerror = () => reject(req.error);
    });
    const d = open();
    await d.open();
    expect(d.backendDB().version).toBe(140);
    expect(Object.values(await counts(d)).every((n) => n === 1)).toBe(true);
    expect(await d.syncQueue.toArray()).toEqual([{ id: 1, note: "syncQueue" }]);
    expect(await d.users.get("users-1")).toEqual({ uid: "users-1", note: "users" });
    expect(logs).toEqual([]);
  });
});

describe("writes", () => {
  it("replays the queue by timestamp, then by id among equal timestamps", async () => {
    const d = open();
    const timestamps = [5, 3, 5, 1, 3];
    const ids: number[] = [];
    for (const t of timestamps) {
      ids.push(
        (await d.syncQueue.add({ collection: "stock", action: "create", data: { id: `r${t}` }, timestamp: t }))!,
      );
    }
    expect(ids).toEqual([1, 2, 3, 4, 5]);
    const order = (await orderedBy(d.syncQueue, "timestamp")).map((e) => e.id);
    expect(order).toEqual([4, 2, 5, 1, 3]);
  });

  it("leaves the table unchanged when updating a key that does not exist", async () => {
    const d = open();
    await d.localImages.put({ id: "a", uploadStatus: "pending", createdAt: 1 });
    await expect(d.localImages.update("missing", { uploadStatus: "uploaded" })).resolves.toBe(0);
    expect(await d.localImages.toArray()).toEqual([{ id: "a", uploadStatus: "pending", createdAt: 1 }]);
    await expect(d.localImages.update("a", { uploadStatus: "uploaded" })).resolves.toBe(1);
    expect(await d.localImages.get("a")).toEqual({ id: "a", uploadStatus: "uploaded", createdAt: 1 });
  });

  it("replaces the whole record on put", async () => {
    const d = open();
    await d.clients.put({ id: "c", name: "Awa", phoneNumber: "0102", email: "a@x.ci" });
    await d.clients.put({ id: "c", name: "Awa K." });
    expect(await d.clients.get("c")).toEqual({ id: "c", name: "Awa K." });
  });

  it("deletes absent keys without error and empties every table on clearAll", async () => {
    const d = open();
    await expect(d.stock.delete("nothing")).resolves.toBeUndefined();
    await d.stock.put({ id: "s" });
    await d.syncQueue.add({ collection: "stock", action: "delete", data: { id: "s" }, timestamp: 1 });
    await d.clearAll();
    expect(Object.values(await counts(d)).every((n) => n === 0)).toBe(true);
  });
});

describe("query forms", () => {
  it.each([
    {
      name: "equality list",
      run: (d: QuilloGestionDB) => whereEquals(d.tasks, "status", "todo").toArray(),
      ids: ["t1", "t3", "t4"],
    },
    {
      name: "equality narrowed",
      run: (d: QuilloGestionDB) => whereEquals(d.tasks, "status", "todo", (t) => t.priority === "high").toArray(),
      ids: ["t3", "t4"],
    },
    {
      name: "first match",
      run: async (d: QuilloGestionDB) => [
        await whereEquals(d.tasks, "status", "todo", (t) => t.priority === "high").first(),
      ],
      ids: ["t3"],
    },
    { name: "any of", run: (d: QuilloGestionDB) => whereAnyOf(d.tasks, "priority", ["low", "mid"]), ids: ["t1", "t2"] },
    {
      name: "ordered by index, ties by key",
      run: (d: QuilloGestionDB) => orderedBy(d.tasks, "dueDate"),
      ids: ["t2", "t3", "t4", "t1"],
    },
    { name: "unindexed scan", run: (d: QuilloGestionDB) => scanByField(d.tasks, "title", "Same"), ids: ["t2", "t4"] },
  ])("$name", async ({ run, ids }) => {
    const d = open();
    await d.tasks.bulkPut([
      { id: "t4", status: "todo", priority: "high", dueDate: 2, title: "Same" },
      { id: "t1", status: "todo", priority: "low", dueDate: 9 },
      { id: "t3", status: "todo", priority: "high", dueDate: 2 },
      { id: "t2", status: "done", priority: "mid", dueDate: 1, title: "Same" },
    ]);
    expect((await run(d)).map((r) => r?.id)).toEqual(ids);
    expect(await whereEquals(d.tasks, "status", "todo").count()).toBe(3);
  });

  it("lists the deletion history newest first, equal times by descending id", async () => {
    const d = open();
    await d.deletionHistory.bulkPut([
      { id: "a", businessId: "b", deletedAt: 10 },
      { id: "b", businessId: "b", deletedAt: 30 },
      { id: "c", businessId: "b", deletedAt: 10 },
      { id: "d", businessId: "other", deletedAt: 99 },
      { id: "e", businessId: "b", deletedAt: 20 },
      { id: "f", businessId: "b" },
      { id: "g", businessId: "b", deletedAt: 30 },
    ]);
    const rows = await whereEqualsNewestFirst(d.deletionHistory, "businessId", "b", "deletedAt");
    expect(rows.map((r) => r.id)).toEqual(["g", "b", "e", "c", "a", "f"]);
  });

  it("runs an observed query again when a table it read changes", async () => {
    const d = open();
    await d.workspaces.put({ id: "w1", businessId: "b", name: "Boutique" });
    const seen: string[][] = [];
    let wake = () => {};
    const sub = liveQuery(() => d.workspaces.where("businessId").equals("b").toArray()).subscribe((rows) => {
      seen.push(rows.map((r) => r.id));
      wake();
    });
    const next = () => new Promise<void>((resolve) => (wake = resolve));
    await vi.waitFor(() => expect(seen).toEqual([["w1"]]));
    const changed = next();
    await d.workspaces.put({ id: "w2", businessId: "b", name: "Dépôt" });
    await changed;
    expect(seen.at(-1)).toEqual(["w1", "w2"]);
    sub.unsubscribe();
  });
});

describe("shared db", () => {
  it("is QuilloGestionDB at stored version 140 on the page's IndexedDB", async () => {
    const { db } = await import("./db");
    await db.open();
    expect(db.name).toBe("QuilloGestionDB");
    expect(db.backendDB().version).toBe(140);
    expect(db.tables.map((t) => t.name).sort()).toEqual(Object.keys(FINAL).sort());
    expect(db.tableByName("activityLog")?.name).toBe("activityLog");
    expect(db.tableByName("activityLogs")).toBeUndefined();
  });
});
