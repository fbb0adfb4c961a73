// First download of RECORDS records (eleven collections) in the desktop shell's web view, WebKitGTK with its real
// IndexedDB, the page at app://localhost and the server on http://127.0.0.1: seconds for initialSync into an
// empty database, again over the filled one (nothing changed on the server), and for its parts alone. The
// machine's load average is printed with the figures, which depend on it. Run through webkit.sh; the figures are
// printed, never asserted.
import { afterAll, it } from "vitest";
import { client } from "../../ui/test/server";
import { load, RECORDS, secs, seedServer, type Seeded } from "./seed";
import {
  initialSyncInWebKit,
  webkitUnavailable,
  webkitVersion,
} from "./webkit";

let seeded: Seeded | undefined;
afterAll(async () => {
  await seeded?.server.stop();
});

it(
  `initialSync of ${RECORDS} records in WebKitGTK (the shell's web view)`,
  { timeout: 1_800_000 },
  async () => {
    const shell = process.env.QUILLO_BENCH_SHELL;
    const unavailable = await webkitUnavailable(shell);
    if (unavailable) {
      console.log(`\n[ui-sync] WebKitGTK not measured: ${unavailable}`);
      return;
    }
    seeded = await seedServer();
    const pb = client(seeded.server.url);
    await pb
      .collection("users")
      .authWithPassword(seeded.email, seeded.password);
    const before = load();
    const figures = await initialSyncInWebKit(shell!, seeded.server.url, {
      token: pb.authStore.token,
      user: pb.authStore.record?.id ?? "",
      business: seeded.businessId,
      workspace: seeded.workspaceId,
    });
    const rows: Array<[string, string]> = [
      ["seeding through the API", secs(seeded.seconds)],
      [
        `WebKitGTK ${webkitVersion()}, IndexedDB (load ${before} before, ${load()} after):`,
        "",
      ],
      ["  records stored", String(figures.stored)],
      ["  initialSync, empty database", secs(figures.first)],
      ["  initialSync again, nothing changed", secs(figures.second)],
      ["  parts alone: the twelve downloads", secs(figures.downloadOnly)],
      ["  parts alone: normalising every record", secs(figures.normaliseOnly)],
      ["  parts alone: the eleven bulk puts", secs(figures.bulkPutsOnly)],
    ];
    const width = Math.max(...rows.map(([k]) => k.length)) + 2;
    console.log(
      `\n[ui-sync] first download of ${RECORDS} records in the shell (load: the machine's 1-minute load average)\n` +
        rows.map(([k, v]) => `  ${k.padEnd(width)}${v}`).join("\n"),
    );
    if (figures.stored !== RECORDS)
      throw new Error(
        `WebKitGTK stored ${figures.stored} of ${RECORDS} records`,
      );
  },
);
