// Benchmark page: runs the first download into the browser's own IndexedDB and leaves the figures on `window`.
// The server address, token and scope come in the address's fragment (#url=...&token=...&business=...&workspace=...);
// without an address the page waits to be loaded again with one (the shell opens it bare at app://localhost).
// Besides the whole initialSync (empty database, then again over the filled one), it times the parts on their own:
// the twelve downloads, the normalisation of every record, and the eleven bulk puts into an empty database.
import { QuilloGestionDB } from "../../../ui/store/db";
import { SYNC_COLLECTIONS } from "../../../ui/store/collections";
import { createClient, listAll, syncFilters } from "../../../ui/store/pb";
import { normalizeRecord } from "../../../ui/store/recordsMapping";
import { runInitialSync } from "../../../ui/store/sync/initialSync";

type BenchWindow = Window & { __benchResult?: unknown; __benchError?: string };

const seconds = (since: number) => (performance.now() - since) / 1000;

async function freshDatabase(): Promise<QuilloGestionDB> {
  const db = new QuilloGestionDB(
    `QuilloGestionDB-bench-${Date.now()}-${Math.random().toString(36).slice(2)}`,
  );
  await db.open();
  return db;
}

async function dropDatabase(db: QuilloGestionDB) {
  const name = db.name;
  db.close();
  await QuilloGestionDB.delete(name);
}

async function run() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (!params.get("url")) return;
  const pb = createClient(params.get("url") ?? "");
  pb.authStore.save(params.get("token") ?? "", {
    id: params.get("user") ?? "",
  } as never);
  const scope = {
    businessId: params.get("business") ?? "",
    workspaceId: params.get("workspace") ?? "",
  };

  const db = await freshDatabase();
  const deps = { db, pb, syncToCloud: async () => {} };
  const t0 = performance.now();
  await runInitialSync(deps, scope);
  const first = seconds(t0);
  const t1 = performance.now();
  await runInitialSync(deps, scope);
  const second = seconds(t1);
  let stored = 0;
  for (const { table } of SYNC_COLLECTIONS)
    stored += await db.table(table).count();
  await dropDatabase(db);

  // The twelve downloads alone, nothing stored: how much of the time is the network and the server.
  const filters = syncFilters(scope, pb);
  const t2 = performance.now();
  const [, ...downloads] = await Promise.all([
    listAll("workspaces", filters.business, pb),
    ...SYNC_COLLECTIONS.map((c) => listAll(c.collection, filters.main, pb)),
  ]);
  const downloadOnly = seconds(t2);

  const t3 = performance.now();
  const normalised = downloads.map((records) =>
    records.map((r) => normalizeRecord(r, scope)),
  );
  const normaliseOnly = seconds(t3);

  // One bulk put per collection into an empty database, each in its own transaction, as the download stores them.
  const empty = await freshDatabase();
  const t4 = performance.now();
  for (const [i, { table }] of SYNC_COLLECTIONS.entries())
    await empty.table(table).bulkPut(normalised[i]);
  const bulkPutsOnly = seconds(t4);
  await dropDatabase(empty);

  (window as BenchWindow).__benchResult = {
    first,
    second,
    downloadOnly,
    normaliseOnly,
    bulkPutsOnly,
    stored,
    userAgent: navigator.userAgent,
  };
}

run().catch((error) => {
  (window as BenchWindow).__benchError = String(error?.stack ?? error);
});
