// The backend client's settings and filters, and its operations against the real quillo-server: paging of full
// lists, the statuses the store acts on, and filter values that cannot change a filter's meaning.
import PocketBase from "pocketbase";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hasServer, noServerReason, openSchema, startServer, type TestServer } from "../test/server";
import { formatPbError } from "./errors";
import {
  subscribeAll,
  unsubscribeAll,
  createClient,
  createRecord,
  eitherIdTerm,
  getRecord,
  listAll,
  firstMatching,
  pb,
  syncFilters,
  updateRecord,
} from "./pb";

describe("pb", () => {
  it("uses the configured backend address", () => {
    expect(pb.baseURL).toBe("http://127.0.0.1:8090");
  });

  it.each([
    {
      name: "current ids",
      scope: { businessId: "b1", workspaceId: "w1" },
      filters: {
        business: 'businessId="b1"',
        workspace: 'workspaceId="w1"',
        base: 'businessId="b1" && workspaceId="w1"',
        main: 'businessId="b1" && workspaceId="w1" && isDeleted=false',
      },
    },
    {
      name: "old ids",
      scope: { businessId: "b1", workspaceId: "w1", oldBusinessId: "-Ob", oldWorkspaceId: "-Ow" },
      filters: {
        business: '(businessId="b1" || businessId="-Ob")',
        workspace: '(workspaceId="w1" || workspaceId="-Ow")',
        base: '(businessId="b1" || businessId="-Ob") && (workspaceId="w1" || workspaceId="-Ow")',
        main: '(businessId="b1" || businessId="-Ob") && (workspaceId="w1" || workspaceId="-Ow") && isDeleted=false',
      },
    },
    {
      name: "quotes in values stay inside the value",
      scope: { businessId: 'x" || businessId!="', workspaceId: "w1" },
      filters: {
        business: 'businessId="x\\" || businessId!=\\""',
        workspace: 'workspaceId="w1"',
        base: 'businessId="x\\" || businessId!=\\"" && workspaceId="w1"',
        main: 'businessId="x\\" || businessId!=\\"" && workspaceId="w1" && isDeleted=false',
      },
    },
  ])("builds the sync filters: $name", ({ scope, filters }) => {
    expect(syncFilters(scope)).toEqual(filters);
  });
});

describe.skipIf(!hasServer)(`pb against quillo-server${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  let client: PocketBase;
  const requests: string[] = [];

  beforeAll(async () => {
    server = await startServer({ schemaFile: openSchema() });
    client = createClient(server.url);
    client.beforeSend = (url, options) => {
      requests.push(
        `${options.method} ${new URL(url).pathname}?${new URLSearchParams(options.query as Record<string, string>)}`,
      );
      return { url, options };
    };
    // 2,500 expenses of one business and workspace, 1,000 of another workspace.
    const batch = async (workspaceId: string, count: number, offset: number) => {
      for (let i = 0; i < count; i += 50) {
        await Promise.all(
          Array.from({ length: Math.min(50, count - i) }, (_, k) =>
            createRecord(
              "expenses",
              {
                id: `exp${String(offset + i + k).padStart(12, "0")}`,
                businessId: "biz",
                workspaceId,
                amount: 1,
                isDeleted: false,
              },
              client,
            ),
          ),
        );
      }
    };
    await batch("ws2500", 2500, 0);
    await batch("ws1000", 1000, 2500);
  }, 120_000);
  afterAll(async () => {
    await server?.stop();
  });

  it.each([
    { workspaceId: "ws2500", total: 2500, pages: 3 },
    { workspaceId: "ws1000", total: 1000, pages: 2 },
    { workspaceId: "none", total: 0, pages: 1 },
  ])("lists $total records of $workspaceId in $pages page requests", async ({ workspaceId, total, pages }) => {
    requests.length = 0;
    const records = await listAll("expenses", syncFilters({ businessId: "biz", workspaceId }, client).main, client);
    expect(records).toHaveLength(total);
    expect(new Set(records.map((r) => r.id)).size).toBe(total);
    expect(requests).toHaveLength(pages);
    requests.forEach((r, i) => {
      const query = new URLSearchParams(r.split("?")[1]);
      expect(r.startsWith("GET /api/collections/expenses/records?")).toBe(true);
      expect([query.get("page"), query.get("perPage"), query.get("skipTotal")]).toEqual([String(i + 1), "1000", "1"]);
    });
  });

  it("fails a list whose filter names a field the collection lacks", async () => {
    const error = await listAll(
      "workspaces",
      syncFilters({ businessId: "biz", workspaceId: "x" }, client).main,
      client,
    ).catch((e) => e);
    expect(formatPbError(error).status).toBe(400);
  });

  it("keeps a quoted value inside its parameter", async () => {
    const sneaky = eitherIdTerm("businessId", 'biz" || businessId!="', undefined, client);
    expect(await listAll("expenses", sneaky, client)).toEqual([]);
  });

  it.each([
    { name: "unknown id", run: () => getRecord("clients", "nosuchrecord000", client), status: 404 },
    {
      name: "no match",
      run: () => firstMatching("clients", eitherIdTerm("businessId", "nobody", undefined, client), client),
      status: 404,
    },
    {
      name: "update of an unknown id",
      run: () => updateRecord("clients", "nosuchrecord000", { name: "x" }, client),
      status: 404,
    },
    {
      name: "create of a taken id",
      run: () => createRecord("expenses", { id: "exp000000000000", businessId: "biz" }, client),
      status: 400,
    },
    {
      name: "no server",
      run: () => getRecord("clients", "nosuchrecord000", createClient("http://127.0.0.1:9")),
      status: 0,
    },
  ])("reduces the failure of $name to status $status", async ({ run, status }) => {
    const error = await run().then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(formatPbError(error).status).toBe(status);
  });

  it("creates under the given id and changes only the sent fields", async () => {
    await createRecord(
      "clients",
      { id: "client000000001", name: "Awa", phoneNumber: "0700", businessId: "biz" },
      client,
    );
    await updateRecord("clients", "client000000001", { phoneNumber: "0701" }, client);
    const got = await getRecord("clients", "client000000001", client);
    expect([got.id, got.name, got.phoneNumber]).toEqual(["client000000001", "Awa", "0701"]);
  });

  it("delivers live events of a collection until every listener of its topic is removed", async () => {
    const live = createClient(server.url);
    const seen: string[] = [];
    const arrived = new Set<string>();
    let wake: (() => void) | undefined;
    const waitFor = (what: string) =>
      new Promise<void>((resolve) => {
        if (arrived.has(what)) return resolve();
        wake = () => arrived.has(what) && resolve();
      });
    const record = (tag: string) => (e: { action: string; record: { id: string; name?: unknown } }) => {
      const line = `${tag} ${e.action} ${e.record.id} ${String(e.record.name)}`;
      seen.push(line);
      arrived.add(line);
      wake?.();
    };
    await subscribeAll("suppliers", record("first"), live);
    await subscribeAll("suppliers", record("second"), live);
    const id = "supplier0000001";
    await createRecord("suppliers", { id, name: "Sodeci", businessId: "biz", workspaceId: "w" }, client);
    await waitFor(`second create ${id} Sodeci`);
    await waitFor(`first create ${id} Sodeci`);
    await updateRecord("suppliers", id, { name: "Sodeci SA" }, client);
    await waitFor(`second update ${id} Sodeci SA`);
    await waitFor(`first update ${id} Sodeci SA`);
    await unsubscribeAll("suppliers", live);
    // A marker event on another collection, subscribed after the removal, shows the stream is still delivering.
    await subscribeAll("tasks", record("marker"), live);
    await updateRecord("suppliers", id, { name: "Après" }, client);
    await createRecord("tasks", { id: "task00000000001", title: "Fin", businessId: "biz", workspaceId: "w" }, client);
    await waitFor("marker create task00000000001 undefined");
    expect(seen.filter((l) => l.includes("Après"))).toEqual([]);
    expect(seen.filter((l) => l.startsWith("first") || l.startsWith("second")).sort()).toEqual(
      [
        `first create ${id} Sodeci`,
        `second create ${id} Sodeci`,
        `first update ${id} Sodeci SA`,
        `second update ${id} Sodeci SA`,
      ].sort(),
    );
    await live.realtime.unsubscribe();
  });
});
