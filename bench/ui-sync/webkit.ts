// The same first download in the desktop shell's web view (WebKitGTK): the benchmark page is embedded in a
// quillo-gestion built with -DQUILLO_UI_OUT=<the page's build output> (webkit.sh builds both), so it runs at
// app://localhost and reaches the server across origins on 127.0.0.1, as the interface does in the shell. The
// shell runs under Xvfb and is driven through WebKitWebDriver with the end-to-end tests' harness.
import { execFileSync } from "node:child_process";
import {
  Desktop,
  WebDriver,
  missingTools,
  waitFor,
} from "../../tests/shell/harness.mjs";
import type { BrowserFigures } from "./chromium";

export const SHELL_TOOLS = [
  "Xvfb",
  "WebKitWebDriver",
  "openbox",
  "trayer",
  "xprop",
  "xwininfo",
];

// The WebKitGTK the shell is built with (its user agent names a frozen WebKit version).
export function webkitVersion(): string {
  try {
    return execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], {
      encoding: "utf8",
    }).trim();
  } catch {
    return "?";
  }
}

// Why the WebKit figures cannot be taken here, or "" when they can.
export async function webkitUnavailable(
  shell: string | undefined,
): Promise<string> {
  if (!shell)
    return "QUILLO_BENCH_SHELL unset (run webkit.sh, which builds the shell with the page)";
  const missing = await missingTools(SHELL_TOOLS);
  return missing.length ? `missing ${missing.join(", ")}` : "";
}

// `url` is the running seeded server; `params` the token, user and scope the page signs in with.
export async function initialSyncInWebKit(
  shell: string,
  url: string,
  params: Record<string, string>,
): Promise<BrowserFigures> {
  const desktop = await Desktop.start();
  let driver: WebDriver | undefined;
  try {
    desktop.env.QUILLO_AUTOMATION = "1";
    driver = await WebDriver.start(desktop);
    await driver.newSession(shell);
    await waitFor(
      "la page de départ",
      () => driver!.execute("return document.readyState === 'complete'"),
      {
        timeoutMs: 90000,
      },
    );
    // The start page has no address to work with and waits; this load (a new query, so not a mere fragment
    // change) hands it one.
    const target = `app://localhost/index.html?run=${Date.now()}#${new URLSearchParams({ ...params, url })}`;
    await driver.request("POST", `/session/${driver.session}/url`, {
      url: target,
    });
    const state = (await waitFor(
      "les chiffres de la page",
      async () => {
        const s = await driver!.execute(
          "return window.__benchResult !== undefined || window.__benchError !== undefined " +
            "? { result: window.__benchResult, error: window.__benchError } : null",
        );
        return s;
      },
      { timeoutMs: 900_000, intervalMs: 500 },
    )) as { result?: BrowserFigures; error?: string };
    if (state.error) throw new Error(`benchmark page: ${state.error}`);
    return state.result as BrowserFigures;
  } catch (error) {
    (error as Error).message += `\n${desktop.diagnostics()}`;
    throw error;
  } finally {
    try {
      await driver?.deleteSession();
    } catch {}
    await desktop.stop();
  }
}
