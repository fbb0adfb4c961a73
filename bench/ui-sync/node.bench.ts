// First download of RECORDS records (eleven collections) from the real server into a fresh local database, in
// Node with fake-indexeddb: seconds for the whole initialSync, then for a second one over the filled database
// (every record replaced). Run through run.sh; the figures are printed, never asserted.
import { afterAll, it } from "vitest";
import { SYNC_COLLECTIONS } from "../../ui/store/collections";
import { QuilloGestionDB } from "../../ui/store/db";
import { listAll, syncFilters } from "../../ui/store/pb";
import { runInitialSync } from "../../ui/store/sync/initialSync";
import { client } from "../../ui/test/server";
import { existsSync } from "node:fs";
import { CHROMIUM, initialSyncInChromium } from "./chromium";
import { RECORDS, seedServer, type Seeded } from "./seed";

let seeded: Seeded | undefined;
afterAll(async () => {
  await seeded?.server.stop();
});

it(`initialSync of ${RECORDS} records in Node (fake-indexeddb)`, { timeout: 600_000 }, async () => {
  seeded = await seedServer();
  const pb = client(seeded.server.url);
  await pb.collection("users").authWithPassword(seeded.email, seeded.password);
  const db = new QuilloGestionDB(`QuilloGestionDB-bench-${process.pid}`);
  const deps = { db, pb, syncToCloud: async () => {} };
  const scope = { businessId: seeded.businessId, workspaceId: seeded.workspaceId };
  const log = console.log;
  console.log = () => {};
  const t0 = performance.now();
  await runInitialSync(deps, scope);
  const first = (performance.now() - t0) / 1000;
  const t1 = performance.now();
  await runInitialSync(deps, scope);
  const second = (performance.now() - t1) / 1000;
  console.log = log;
  const filters = syncFilters(scope, pb);
  const t2 = performance.now();
  await Promise.all([
    listAll("workspaces", filters.business, pb),
    ...SYNC_COLLECTIONS.map((c) => listAll(c.collection, filters.main, pb)),
  ]);
  const downloadOnly = (performance.now() - t2) / 1000;
  let stored = 0;
  for (const t of ["stock", "clients", "expenses", "quickIncomes", "reservations", "investments", "suppliers", "tasks", "profits", "activityLog", "deletionHistory"]) {
    stored += await db.table(t).count();
  }
  const rows = [
    ["seeding through the API", `${seeded.seconds.toFixed(2)} s`],
    ["records stored locally", String(stored)],
    ["initialSync, empty local database", `${first.toFixed(2)} s`],
    ["initialSync, every record replaced", `${second.toFixed(2)} s`],
    ["the twelve downloads alone", `${downloadOnly.toFixed(2)} s`],
  ];
  if (existsSync(CHROMIUM)) {
    await seeded.server.halt();
    const browser = await initialSyncInChromium(seeded.server.dataDir, {
      token: pb.authStore.token,
      user: pb.authStore.record?.id ?? "",
      business: seeded.businessId,
      workspace: seeded.workspaceId,
    });
    const version = /Chrome\/([\d.]+)/.exec(browser.userAgent)?.[1] ?? "?";
    rows.push(
      [`Chromium ${version}: records stored`, String(browser.stored)],
      ["Chromium: initialSync, empty database", `${browser.first.toFixed(2)} s`],
      ["Chromium: initialSync, records replaced", `${browser.second.toFixed(2)} s`],
      ["Chromium: the twelve downloads alone", `${browser.downloadOnly.toFixed(2)} s`],
    );
  } else {
    rows.push(["Chromium", `not measured (${CHROMIUM} missing)`]);
  }
  log(`\n[ui-sync] first download of ${RECORDS} records (Node ${process.version}: fake-indexeddb)\n${rows.map(([k, v]) => `  ${k.padEnd(38)} ${v}`).join("\n")}`);
  if (stored !== RECORDS) throw new Error(`stored ${stored} of ${RECORDS} records`);
});
