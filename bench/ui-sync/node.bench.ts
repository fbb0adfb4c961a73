// First download of RECORDS records (eleven collections) from the real server into a fresh local database, in
// Node with fake-indexeddb and, when /usr/bin/chromium is installed, in headless Chromium with its real IndexedDB:
// seconds for the whole initialSync, then for a second one over the filled database (nothing changed on the
// server), and for its parts alone. The machine's load average is printed with the figures, which depend on it.
// Run through run.sh; the figures are printed, never asserted.
import { afterAll, it } from "vitest";
import { existsSync } from "node:fs";
import { SYNC_COLLECTIONS } from "../../ui/store/collections";
import { QuilloGestionDB } from "../../ui/store/db";
import { listAll, syncFilters } from "../../ui/store/pb";
import { runInitialSync } from "../../ui/store/sync/initialSync";
import { client } from "../../ui/test/server";
import { CHROMIUM, initialSyncInChromium } from "./chromium";
import { load, RECORDS, secs, seedServer, type Seeded } from "./seed";

let seeded: Seeded | undefined;
afterAll(async () => {
  await seeded?.server.stop();
});

it(
  `initialSync of ${RECORDS} records in Node (fake-indexeddb) and Chromium`,
  { timeout: 900_000 },
  async () => {
    seeded = await seedServer();
    const pb = client(seeded.server.url);
    await pb
      .collection("users")
      .authWithPassword(seeded.email, seeded.password);
    const db = new QuilloGestionDB(`QuilloGestionDB-bench-${process.pid}`);
    const deps = { db, pb, syncToCloud: async () => {} };
    const scope = {
      businessId: seeded.businessId,
      workspaceId: seeded.workspaceId,
    };
    const log = console.log;
    console.log = () => {};
    const nodeLoad = load();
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
    for (const { table } of SYNC_COLLECTIONS)
      stored += await db.table(table).count();

    const rows: Array<[string, string]> = [
      ["seeding through the API", secs(seeded.seconds)],
      [`Node ${process.version}, fake-indexeddb (load ${nodeLoad}):`, ""],
      ["  records stored locally", String(stored)],
      ["  initialSync, empty local database", secs(first)],
      ["  initialSync again, nothing changed", secs(second)],
      ["  the twelve downloads alone", secs(downloadOnly)],
    ];
    let browserStored = RECORDS;
    if (existsSync(CHROMIUM)) {
      await seeded.server.halt();
      const browserLoad = load();
      const browser = await initialSyncInChromium(seeded.server.dataDir, {
        token: pb.authStore.token,
        user: pb.authStore.record?.id ?? "",
        business: seeded.businessId,
        workspace: seeded.workspaceId,
      });
      browserStored = browser.stored;
      const version = /Chrome\/([\d.]+)/.exec(browser.userAgent)?.[1] ?? "?";
      rows.push(
        [
          `Chromium ${version}, IndexedDB (load ${browserLoad} before, ${load()} after):`,
          "",
        ],
        ["  records stored", String(browser.stored)],
        ["  initialSync, empty database", secs(browser.first)],
        ["  initialSync again, nothing changed", secs(browser.second)],
        ["  parts alone: the twelve downloads", secs(browser.downloadOnly)],
        [
          "  parts alone: normalising every record",
          secs(browser.normaliseOnly),
        ],
        ["  parts alone: the eleven bulk puts", secs(browser.bulkPutsOnly)],
      );
    } else {
      rows.push(["Chromium", `not measured (${CHROMIUM} missing)`]);
    }
    const width = Math.max(...rows.map(([k]) => k.length)) + 2;
    log(
      `\n[ui-sync] first download of ${RECORDS} records (load: the machine's 1-minute load average)\n` +
        rows.map(([k, v]) => `  ${k.padEnd(width)}${v}`).join("\n"),
    );
    if (stored !== RECORDS)
      throw new Error(`stored ${stored} of ${RECORDS} records`);
    if (browserStored !== RECORDS)
      throw new Error(`Chromium stored ${browserStored} of ${RECORDS} records`);
  },
);
