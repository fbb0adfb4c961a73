// Live synchronisation against the real server's event streams: the business boundary, deletions by event and by
// flag, other workspaces, old business ids, and the stop function (also when called before the subscriptions are
// made). The server here delivers every business's events, so the boundary is the handler's own.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type PocketBase from "pocketbase";
import {
  client,
  createOwner,
  hasServer,
  noServerReason,
  openSchema,
  startServer,
  type TestServer,
} from "../../test/server";
import { SYNC_COLLECTIONS } from "../collections";
import { generateId } from "../ids";
import { applyLiveEvent, startRealTimeSync } from "./realtime";
import { testDevice, waitFor } from "./testing";

describe("live event handler", () => {
  const B = "bizcurrent00000";
  const OLD = "-Obizancienne00";
  const scope = { businessId: B, workspaceId: "ws1000000000000", oldBusinessId: OLD };
  const base = { id: "rec000000000001", workspaceId: "ws1000000000000", name: "Riz" };

  it.each([
    ["create of the business is stored", "create", { ...base, businessId: B }, { businessId: B, itemName: "Riz" }],
    [
      "create of the old business is stored under the current one",
      "create",
      { ...base, businessId: OLD },
      { businessId: B },
    ],
    [
      "create of another workspace keeps its workspace",
      "create",
      { ...base, businessId: B, workspaceId: "ws2000000000000" },
      { workspaceId: "ws2000000000000" },
    ],
    ["create of another business is ignored", "create", { ...base, businessId: "bizother0000000" }, "unchanged"],
    ["update flagged deleted removes", "update", { ...base, businessId: B, isDeleted: true }, "absent"],
    ["delete removes", "delete", { ...base, businessId: B }, "absent"],
    ["delete of another business is ignored", "delete", { ...base, businessId: "bizother0000000" }, "unchanged"],
  ] as const)("%s", async (_name, action, record, expected) => {
    const device = testDevice(client("http://127.0.0.1:1"));
    const before = { id: base.id, businessId: B, workspaceId: "ws1000000000000", name: "Ancien" };
    await device.db.clients.put(before);
    applyLiveEvent(device, "clients", scope, { action, record: record as never });
    await waitFor(async () => {
      const now = await device.db.clients.get(base.id);
      if (expected === "absent") return now === undefined;
      if (expected === "unchanged") return now?.name === "Ancien";
      return now?.name === "Riz";
    }, "the local write");
    const stored = await device.db.clients.get(base.id);
    if (expected === "unchanged") expect(stored).toEqual(before);
    else if (expected !== "absent") expect(stored).toMatchObject(expected);
  });
});

describe.skipIf(!hasServer)(
  `live synchronisation against the server${hasServer ? "" : ` (skipped: ${noServerReason})`}`,
  () => {
    let server: TestServer;
    let other: PocketBase;
    const B = generateId();
    const OLD_B = "-Oold" + generateId().slice(0, 10);
    const W1 = generateId();
    const W2 = generateId();

    const signedIn = async () => {
      const pb = client(server.url);
      await createOwner(pb);
      return pb;
    };
    // The SDK's own table of topics and their listeners (private to it; read only here).
    const listeners = (pb: PocketBase) =>
      (pb.realtime as unknown as { subscriptions: Record<string, unknown[]> }).subscriptions;
    const topics = (pb: PocketBase) => Object.keys(listeners(pb)).filter((t) => listeners(pb)[t].length);

    beforeAll(async () => {
      server = await startServer({ schemaFile: openSchema() });
      other = client(server.url);
    });
    afterAll(async () => {
      await server?.stop();
    });

    it("makes no subscription without a valid session", async () => {
      const device = testDevice(client(server.url));
      const stop = startRealTimeSync(device, { businessId: B, workspaceId: W1 });
      await new Promise((r) => setTimeout(r, 100));
      expect(topics(device.pb)).toEqual([]);
      stop();
    });

    it("applies the changes of the business made on another device, in every workspace", async () => {
      const device = testDevice(await signedIn());
      const stop = startRealTimeSync(device, { businessId: B, workspaceId: W1, oldBusinessId: OLD_B });
      await waitFor(() => topics(device.pb).length === SYNC_COLLECTIONS.length, "the eleven subscriptions");
      expect(topics(device.pb)).toEqual(SYNC_COLLECTIONS.map((c) => `${c.collection}/*`));

      const mk = (collection: string, fields: Record<string, unknown>) =>
        other.collection(collection).create({ id: generateId(), isDeleted: false, ...fields });
      const foreign = await mk("stock", { businessId: generateId(), workspaceId: W1, name: "Autre" });
      const here = await mk("stock", { businessId: B, workspaceId: W1, name: "Riz", quantity: 3 });
      const elsewhere = await mk("clients", { businessId: B, workspaceId: W2, name: "Awa" });
      const old = await mk("tasks", { businessId: OLD_B, workspaceId: W1, title: "Inventaire" });
      const log = await mk("activityLogs", { businessId: B, workspaceId: W1, action: "Connexion" });
      await waitFor(async () => (await device.db.activityLog.get(log.id)) !== undefined, "the activity entry");
      expect(await device.db.stock.get(foreign.id)).toBeUndefined();
      expect(await device.db.stock.get(here.id)).toMatchObject({ quantity: 3, businessId: B, workspaceId: W1 });
      expect(await device.db.clients.get(elsewhere.id)).toMatchObject({ workspaceId: W2, businessId: B });
      expect(await device.db.tasks.get(old.id)).toMatchObject({ businessId: B });

      await other.collection("stock").update(here.id, { isDeleted: true });
      await other.collection("clients").delete(elsewhere.id);
      await waitFor(async () => (await device.db.stock.get(here.id)) === undefined, "the flagged update");
      await waitFor(async () => (await device.db.clients.get(elsewhere.id)) === undefined, "the delete");

      stop();
      expect(topics(device.pb)).toEqual([]);
      const late = await mk("stock", { businessId: B, workspaceId: W1, name: "Après" });
      // A later event of a topic still followed proves the stream is alive; the stopped one must not have stored.
      const probe = await signedIn();
      const seen: string[] = [];
      await probe.collection("stock").subscribe("*", (e) => seen.push(e.record.id));
      const marker = await mk("stock", { businessId: B, workspaceId: W1, name: "Repère" });
      await waitFor(() => seen.includes(marker.id), "the probe's event");
      expect(await device.db.stock.get(late.id)).toBeUndefined();
      await probe.realtime.unsubscribe();
    });

    it.each([0, 1, 3])(
      "a stop called after %i awaited steps also ends the subscriptions made after it",
      async (steps) => {
        const device = testDevice(await signedIn());
        const stop = startRealTimeSync(device, { businessId: B, workspaceId: W1 });
        for (let i = 0; i < steps; i++) await new Promise((r) => setTimeout(r, 10));
        stop();
        // Let the background loop finish the subscription it was making, then nothing may remain.
        await new Promise((r) => setTimeout(r, 300));
        expect(topics(device.pb)).toEqual([]);
        const record = await other
          .collection("clients")
          .create({ id: generateId(), businessId: B, workspaceId: W1, name: "X" });
        await new Promise((r) => setTimeout(r, 300));
        expect(await device.db.clients.get(record.id)).toBeUndefined();
      },
    );

    it("a second start replaces the listeners of the first, and a new start after a stop keeps its own", async () => {
      const device = testDevice(await signedIn());
      const first = startRealTimeSync(device, { businessId: B, workspaceId: W1 });
      await waitFor(() => topics(device.pb).length === SYNC_COLLECTIONS.length, "the first subscriptions");
      first();
      const second = startRealTimeSync(device, { businessId: B, workspaceId: W2 });
      await waitFor(() => topics(device.pb).length === SYNC_COLLECTIONS.length, "the second subscriptions");
      for (const t of topics(device.pb)) expect(listeners(device.pb)[t]).toHaveLength(1);
      const record = await other
        .collection("clients")
        .create({ id: generateId(), businessId: B, workspaceId: "", name: "Y" });
      await waitFor(async () => (await device.db.clients.get(record.id)) !== undefined, "the event");
      // Stored by the second scope: a record without workspace takes the scope's.
      expect((await device.db.clients.get(record.id))?.workspaceId).toBe(W2);
      second();
    });
  },
);
