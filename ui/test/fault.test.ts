// Seeded fault injection of the whole store against the real server. Per seed, two devices of one business (each
// with its own local database, backend client and sync service) create, update and delete records of four
// collections while their network drops, requests or answers are lost at random, the server is stopped cleanly or
// killed and restarted, queue replays and first downloads run in between. When the network is back and the
// replays are over: the queues are empty; the server holds every record written, each once, with the last state
// its device gave it; each device holds its own records as it last wrote them; and after a first download both
// devices show exactly the server's live records.
//
// Each record is written by the device that created it: what two devices writing the same record offline should
// give is a merge policy question, not a fault. Seeds are reproducible as far as the order of concurrent requests
// allows; a seed that failed is kept in REGRESSION_SEEDS.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type PocketBase from "pocketbase";
import { QuilloGestionDB } from "../store/db";
import { generateId } from "../store/ids";
import { createSyncService, type SyncService } from "../store/syncService";
import { memoryStorage } from "../store/sync/testing";
import { injectNetworkFaults, networkFaults, seededRandom, type NetworkFaults } from "./faultInjection";
import { client, hasServer, noServerReason, ownerWithBusiness, startServer, type TestServer } from "./server";

// Seeds that failed once, kept whatever the count of the regular run: each found a queued write replayed after a
// later write of the same record had reached the server directly (an older state put back, a deleted stock item
// coming back), before the writes of one record were kept in order.
const REGRESSION_SEEDS: number[] = [1016, 1025, 1029, 1031, 1035];
const SEED_COUNT = Number(process.env.QUILLO_FAULT_SEEDS ?? 32);
const STEPS = Number(process.env.QUILLO_FAULT_STEPS ?? 30);
const SEEDS = [...new Set([...REGRESSION_SEEDS, ...Array.from({ length: SEED_COUNT }, (_, i) => 1000 + i)])];

type Kind = "clients" | "expenses" | "tasks" | "stock";
const KINDS: Kind[] = ["clients", "expenses", "tasks", "stock"];
// The fields each kind's writes change, compared everywhere.
const COMPARED: Record<Kind, string[]> = {
  clients: ["name", "phoneNumber"],
  expenses: ["itemName", "amount"],
  tasks: ["title", "status"],
  stock: ["name", "itemName", "quantity", "price"],
};

interface Written {
  kind: Kind;
  id: string;
  owner: number;
  fields: Record<string, unknown>;
  deleted: boolean;
}

interface Device {
  name: string;
  db: QuilloGestionDB;
  pb: PocketBase;
  sync: SyncService;
  faults: NetworkFaults;
}

let databases = 0;

function pick<T>(random: () => number, list: readonly T[]): T {
  return list[Math.floor(random() * list.length)];
}

function fieldsFor(kind: Kind, random: () => number, n: number): Record<string, unknown> {
  const v = Math.floor(random() * 1000);
  switch (kind) {
    case "clients":
      return { name: `Client ${n}-${v}`, phoneNumber: `07${String(v).padStart(8, "0")}` };
    case "expenses":
      return { itemName: `Dépense ${n}`, amount: v };
    case "tasks":
      return { title: `Tâche ${n}-${v}`, status: pick(random, ["todo", "done"]) };
    case "stock":
      return { name: `Article ${n}-${v}`, itemName: `Article ${n}-${v}`, quantity: v % 50, price: v };
  }
}

const tableOf = (kind: Kind) => kind;
const compared = (kind: Kind, record: Record<string, unknown> | undefined) =>
  record ? Object.fromEntries(COMPARED[kind].map((f) => [f, record[f]])) : undefined;

describe.skipIf(!hasServer)(
  `seeded fault injection of the store${hasServer ? "" : ` (skipped: ${noServerReason})`}`,
  () => {
    let server: TestServer;

    beforeAll(async () => {
      for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
      server = await startServer();
    });
    afterAll(async () => {
      vi.restoreAllMocks();
      await server?.stop();
    });

    it.each(SEEDS)("seed %i", { timeout: 120_000 }, async (seed) => {
      const random = seededRandom(seed);
      const trace: string[] = [];
      const note = (line: string) => trace.push(line);
      const fail = (what: string) => `seed ${seed}: ${what}\n  trace (last 40):\n  ${trace.slice(-40).join("\n  ")}`;

      if (!server.running()) await server.restart();
      const owner = await ownerWithBusiness(server.url, `Boutique ${seed}`);
      const businessId = owner.business.id;
      const workspaceId = owner.workspace.id;
      const scope = { businessId, workspaceId };

      const devices: Device[] = [];
      for (const name of ["A", "B"]) {
        const pb = client(server.url);
        await pb.collection("users").authWithPassword(owner.email, owner.password);
        const faults = networkFaults();
        faults.failRate = random() * 0.3;
        injectNetworkFaults(pb, faults, random);
        databases += 1;
        const db = new QuilloGestionDB(`QuilloGestionDB-fault-${process.pid}-${databases}`);
        devices.push({ name, db, pb, faults, sync: createSyncService({ db, pb, storage: memoryStorage() }) });
      }
      note(`fail rates A ${devices[0].faults.failRate.toFixed(2)} B ${devices[1].faults.failRate.toFixed(2)}`);

      const written: Written[] = [];
      let activityEntries = 0;
      let restartIn = 0;

      for (let step = 0; step < STEPS; step++) {
        const d = pick(random, [0, 1]);
        const device = devices[d];
        const roll = random();

        if (!server.running() && --restartIn <= 0) {
          await server.restart();
          note(`${step}: server restarted`);
        }

        if (roll < 0.1) {
          device.faults.offline = !device.faults.offline;
          note(`${step}: ${device.name} ${device.faults.offline ? "offline" : "online"}`);
          if (!device.faults.offline) await device.sync.syncToCloud();
          continue;
        }
        if (roll < 0.16) {
          if (server.running()) {
            const how = random() < 0.5 ? "halt" : "kill";
            await server[how]();
            restartIn = 1 + Math.floor(random() * 4);
            note(`${step}: server ${how}`);
          }
          continue;
        }
        if (roll < 0.22) {
          note(`${step}: ${device.name} replay`);
          await device.sync.syncToCloud();
          continue;
        }
        if (roll < 0.27) {
          note(`${step}: ${device.name} initialSync`);
          await device.sync.initialSync(scope);
          continue;
        }

        // A write of the device: a create, or an update or delete of one of its live records.
        const own = written.filter((w) => w.owner === d && !w.deleted);
        const action = own.length === 0 || roll < 0.55 ? "create" : roll < 0.85 ? "update" : "delete";
        const svc = device.sync;
        if (action === "create") {
          const kind = pick(random, KINDS);
          const fields = fieldsFor(kind, random, written.length);
          const now = Date.now();
          const record = { id: generateId(), businessId, workspaceId, createdAt: now, updatedAt: now, ...fields };
          if (kind === "clients") await svc.createClient(record);
          if (kind === "expenses") await svc.createExpense(record);
          if (kind === "tasks") await svc.createStandardTask(record);
          if (kind === "stock") await svc.createStockItem({ ...record, createdBy: owner.user.id });
          if (kind !== "tasks") activityEntries += 1;
          written.push({ kind, id: record.id, owner: d, fields, deleted: false });
          note(`${step}: ${device.name} create ${kind} ${record.id} ${JSON.stringify(fields)}`);
        } else {
          const target = pick(random, own);
          const local = (await device.db.table(tableOf(target.kind)).get(target.id)) as Record<string, unknown>;
          if (action === "update") {
            const fields = fieldsFor(target.kind, random, written.length);
            const record = { ...local, ...fields, updatedAt: Date.now() };
            if (target.kind === "clients") await svc.updateClient(record);
            if (target.kind === "expenses") await svc.updateExpense(record);
            if (target.kind === "tasks") await svc.updateStandardTask(record);
            if (target.kind === "stock") await svc.updateStockItem(record);
            if (target.kind === "clients" || target.kind === "stock") activityEntries += 1;
            target.fields = fields;
            note(`${step}: ${device.name} update ${target.kind} ${target.id} ${JSON.stringify(fields)}`);
          } else {
            if (target.kind === "clients") await svc.deleteClient(target.id, businessId);
            if (target.kind === "expenses") await svc.deleteExpense(target.id, businessId, workspaceId);
            if (target.kind === "tasks") await svc.deleteStandardTask(target.id, businessId);
            if (target.kind === "stock") await svc.deleteStockItem(target.id, businessId, workspaceId);
            target.deleted = true;
            note(`${step}: ${device.name} delete ${target.kind} ${target.id}`);
          }
        }
        await svc._settleBackground();
      }

      // The network comes back for good and every device replays until its queue is empty.
      if (!server.running()) await server.restart();
      for (const device of devices) {
        device.faults.offline = false;
        device.faults.failRate = 0;
      }
      for (const device of devices) {
        for (let pass = 0; pass < 5 && (await device.db.syncQueue.count()) > 0; pass++) {
          await device.sync._settleBackground();
          await device.sync.syncToCloud();
        }
        await device.sync._settleBackground();
        const left = await device.db.syncQueue.toArray();
        expect(left, fail(`${device.name}'s queue is not empty`)).toEqual([]);
      }
      note(`injected A ${JSON.stringify(devices[0].faults.injected)} B ${JSON.stringify(devices[1].faults.injected)}`);

      // The server holds every record written, once, in the state its device last gave it.
      const reader = client(server.url);
      await reader.collection("users").authWithPassword(owner.email, owner.password);
      const byBusiness = reader.filter("businessId={:b}", { b: businessId });
      const onServer = new Map<Kind, Map<string, Record<string, unknown>>>();
      for (const kind of KINDS) {
        const list = await reader.collection(kind).getFullList({ filter: byBusiness, batch: 1000 });
        onServer.set(kind, new Map(list.map((r) => [r.id, r])));
        const expected = written
          .filter((w) => w.kind === kind)
          .map((w) => w.id)
          .sort();
        expect([...onServer.get(kind)!.keys()].sort(), fail(`${kind} ids on the server`)).toEqual(expected);
      }
      for (const w of written) {
        const remote = onServer.get(w.kind)!.get(w.id)!;
        expect(compared(w.kind, remote), fail(`server fields of ${w.kind} ${w.id}`)).toEqual(w.fields);
        expect(!!remote.isDeleted, fail(`server deletion flag of ${w.kind} ${w.id}`)).toBe(w.deleted);
      }
      const activity = await reader.collection("activityLogs").getFullList({ filter: byBusiness, batch: 1000 });
      expect(activity.length, fail("activity entries on the server")).toBe(activityEntries);

      // Each device holds its own records as it last wrote them.
      for (const [d, device] of devices.entries()) {
        for (const w of written.filter((x) => x.owner === d)) {
          const local = (await device.db.table(tableOf(w.kind)).get(w.id)) as Record<string, unknown> | undefined;
          if (w.deleted) {
            expect(local === undefined || local.isDeleted === true, fail(`${device.name} local ${w.id} deleted`)).toBe(
              true,
            );
          } else {
            expect(compared(w.kind, local), fail(`${device.name} local fields of ${w.kind} ${w.id}`)).toEqual(w.fields);
            expect(!!local?.isDeleted, fail(`${device.name} local flag of ${w.id}`)).toBe(false);
          }
        }
      }

      // After a first download both devices show exactly the server's live records.
      for (const device of devices) {
        await device.sync.initialSync(scope);
        for (const kind of KINDS) {
          const rows = (await device.db.table(tableOf(kind)).toArray()) as Array<Record<string, unknown>>;
          const live = rows.filter((r) => !r.isDeleted && r.businessId === businessId && r.workspaceId === workspaceId);
          const serverLive = [...onServer.get(kind)!.values()].filter((r) => !r.isDeleted);
          expect(live.map((r) => r.id).sort(), fail(`${device.name} live ${kind} after download`)).toEqual(
            serverLive.map((r) => r.id).sort(),
          );
          for (const r of live) {
            expect(compared(kind, r), fail(`${device.name} ${kind} ${r.id} after download`)).toEqual(
              compared(kind, onServer.get(kind)!.get(String(r.id))),
            );
          }
        }
        device.db.close();
      }
    });
  },
);
