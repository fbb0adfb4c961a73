// The same first download in Chromium with its real IndexedDB: builds the benchmark page with Vite, starts
// quillo-server over the seeded data folder with the page as its export folder (--public, so that the page and the
// API share one origin, as in a browser deployment), opens the page in headless Chromium through playwright-core
// and reads the figures the page leaves on `window`.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serverBinary } from "../../ui/test/server";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../../ui");
export const CHROMIUM = process.env.QUILLO_CHROMIUM ?? "/usr/bin/chromium";

// Seconds, except `stored` (records in the local tables after the two runs).
export interface BrowserFigures {
  // initialSync into an empty database, then again over the filled one (nothing changed on the server).
  first: number;
  second: number;
  // The parts alone: the twelve downloads, the normalisation of every record, the eleven bulk puts (empty database).
  downloadOnly: number;
  normaliseOnly: number;
  bulkPutsOnly: number;
  stored: number;
  userAgent: string;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      probe.close(() =>
        resolve(typeof address === "object" && address ? address.port : 0),
      );
    });
  });
}

// `dataDir` is the seeded server's data folder; that server must be stopped (its data kept) before this runs.
export async function initialSyncInChromium(
  dataDir: string,
  params: Record<string, string>,
): Promise<BrowserFigures> {
  const out = mkdtempSync(path.join(tmpdir(), "quillo-bench-page-"));
  execFileSync(
    path.join(ui, "node_modules/.bin/vite"),
    ["build", "--config", path.join(here, "page/vite.config.mjs")],
    {
      cwd: ui,
      env: { ...process.env, QUILLO_BENCH_PAGE_OUT: out },
      stdio: "ignore",
    },
  );
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const server = spawn(
    serverBinary,
    ["serve", "--http", `127.0.0.1:${port}`, "--dir", dataDir, "--public", out],
    {
      stdio: "ignore",
    },
  );
  const exited = new Promise((resolve) => server.once("exit", resolve));
  for (let i = 0; i < 600; i++) {
    const up = await fetch(`${url}/api/health`).then(
      (r) => r.ok,
      () => false,
    );
    if (up) break;
    await new Promise((r) => setTimeout(r, 50));
  }

  const { chromium } = await import("playwright-core");
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  try {
    const page = await browser.newPage();
    // The page's own console and failed requests, shown when asked for (QUILLO_BENCH_DEBUG=1).
    if (process.env.QUILLO_BENCH_DEBUG) {
      page.on("console", (m) => process.stderr.write(`[page] ${m.text()}\n`));
      page.on("requestfailed", (r) =>
        process.stderr.write(
          `[page] failed ${r.url()} ${r.failure()?.errorText}\n`,
        ),
      );
    }
    await page.goto(`${url}/#${new URLSearchParams({ ...params, url })}`);
    await page.waitForFunction(
      () => {
        const w = window as { __benchResult?: unknown; __benchError?: string };
        return w.__benchResult !== undefined || w.__benchError !== undefined;
      },
      undefined,
      { timeout: 300_000 },
    );
    const error = await page.evaluate(
      () => (window as { __benchError?: string }).__benchError,
    );
    if (error) throw new Error(`benchmark page: ${error}`);
    return (await page.evaluate(
      () => (window as { __benchResult?: unknown }).__benchResult,
    )) as BrowserFigures;
  } finally {
    await browser.close();
    server.kill("SIGTERM");
    await exited;
    rmSync(out, { recursive: true, force: true });
  }
}
