// Benchmark page: runs the first download into the browser's own IndexedDB and leaves the figures on `window`.
// The server address, token and scope come in the address's fragment (#url=...&token=...&business=...&workspace=...).
import { QuilloGestionDB } from "../../../ui/store/db";
import { SYNC_COLLECTIONS } from "../../../ui/store/collections";
import { createClient, listAll, syncFilters } from "../../../ui/store/pb";
import { runInitialSync } from "../../../ui/store/sync/initialSync";

const TABLES = ["stock", "clients", "expenses", "quickIncomes", "reservations", "investments", "suppliers", "tasks", "profits", "activityLog", "deletionHistory"];

type BenchWindow = Window & { __benchResult?: unknown; __benchError?: string };

async function run() {
  const params = new URLSearchParams(location.hash.slice(1));
  const pb = createClient(params.get("url") ?? "");
  pb.authStore.save(params.get("token") ?? "", { id: params.get("user") ?? "" } as never);
  const name = `QuilloGestionDB-bench-${Date.now()}`;
  const db = new QuilloGestionDB(name);
  await db.open();
  const deps = { db, pb, syncToCloud: async () => {} };
  const scope = { businessId: params.get("business") ?? "", workspaceId: params.get("workspace") ?? "" };
  const t0 = performance.now();
  await runInitialSync(deps, scope);
  const first = (performance.now() - t0) / 1000;
  const t1 = performance.now();
  await runInitialSync(deps, scope);
  const second = (performance.now() - t1) / 1000;
  // The twelve downloads alone, nothing stored: how much of the time is the network and the server.
  const filters = syncFilters(scope, pb);
  const t2 = performance.now();
  await Promise.all([
    listAll("workspaces", filters.business, pb),
    ...SYNC_COLLECTIONS.map((c) => listAll(c.collection, filters.main, pb)),
  ]);
  const downloadOnly = (performance.now() - t2) / 1000;
  let stored = 0;
  for (const t of TABLES) stored += await db.table(t).count();
  db.close();
  await QuilloGestionDB.delete(name);
  (window as BenchWindow).__benchResult = { first, second, downloadOnly, stored, userAgent: navigator.userAgent };
}

run().catch((error) => {
  (window as BenchWindow).__benchError = String(error?.stack ?? error);
});
