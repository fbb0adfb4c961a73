// End to end: the shell as a process. Its fatal paths (exit code 101 with one line on standard error), its clean
// end on SIGTERM and SIGINT, and a web-data folder that keeps the page's storage from one run to the next.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";
import { Desktop, SHELL, WebDriver, missingTools, sleep, waitFor } from "./harness.mjs";

const TOOLS = ["Xvfb", "WebKitWebDriver", "openbox", "trayer", "xdotool", "xwininfo", "xprop"];
const missing = await missingTools(TOOLS);
if (!SHELL) throw new Error("QUILLO_SHELL doit désigner le programme quillo-gestion à tester");
if (missing.length) {
  console.log(`# tests du shell ignorés : programmes absents (${missing.join(", ")}), installés par scripts/setup`);
  process.exitCode = 77;
}

// Runs the shell to its end and collects what it wrote.
function runShell(env) {
  return new Promise((resolve, reject) => {
    const child = spawn(SHELL, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.once("error", reject);
    child.once("exit", (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

// A zombie counts as gone: WebKitWebDriver, its parent, may reap it late.
async function processGone(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};

describe("fatal start-up paths", () => {
  const headless = { ...process.env };
  delete headless.DISPLAY;
  delete headless.WAYLAND_DISPLAY;

  const cases = [
    {
      name: "the application context cannot be built",
      env: { ...headless, QUILLO_TEST_FAIL_CONTEXT: "1" },
      stderr: /^quillo-gestion : la construction du contexte de l'application a échoué pendant sa création : .+\n$/,
    },
    {
      name: "no display to open",
      env: { ...headless, GDK_BACKEND: "x11" },
      stderr: /^quillo-gestion : erreur fatale : l'exécution de l'application a échoué : .*affichage.*\n$/,
    },
  ];
  for (const c of cases) {
    test(`${c.name}: one line on standard error, exit code 101`, async () => {
      const r = await runShell(c.env);
      assert.equal(r.code, 101, r.stderr);
      assert.match(r.stderr, c.stderr);
      assert.equal(r.stdout, "");
    });
  }
});

describe("a running shell", { skip: missing.length > 0 }, () => {
  let desktop;

  before(async () => {
    desktop = await Desktop.start();
  });
  after(async () => {
    await desktop?.stop();
  });

  for (const signal of ["SIGTERM", "SIGINT"]) {
    test(`${signal} ends the event loop cleanly: exit code 0, no WebKit process left`, async () => {
      const shell = desktop.spawn("quillo-gestion", SHELL, [], { env: { ...desktop.env, QUILLO_BENCH: "1" } });
      await waitFor("la page chargée", () => shell.output.includes("quillo: page-loaded\n") || !shell.running, {
        timeoutMs: 90000,
      });
      assert.equal(shell.running, true, shell.tail());
      process.kill(shell.proc.pid, signal);
      const end = await shell.exited;
      assert.deepEqual(end, { code: 0, signal: null }, shell.tail());
      // WebKit's helper processes share the shell's process group; they end with it.
      await waitFor("la fin des processus de WebKit", () => !groupAlive(shell.proc.pid));
    });
  }

  test("a second start opens a second window with its own tray icon", async () => {
    const env = { ...desktop.env, QUILLO_BENCH: "1" };
    const shells = [desktop.spawn("premier", SHELL, [], { env }), desktop.spawn("second", SHELL, [], { env })];
    try {
      for (const shell of shells)
        await waitFor(`la page de ${shell.name}`, () => {
          if (!shell.running) throw new Error(shell.tail());
          return shell.output.includes("quillo: page-loaded\n");
        }, { timeoutMs: 90000 });
      await waitFor("deux fenêtres", async () => (await desktop.windowsNamed("Quillo Gestion", { visibleOnly: true })).length === 2);
      await waitFor("deux icônes", async () => (await desktop.trayIcons("quillo-gestion")).length === 2);
    } finally {
      for (const shell of shells) await shell.stop();
    }
  });

  test("the page's storage persists in $XDG_DATA_HOME/com.quillo.gestion across runs", async () => {
    const env = desktop.env;
    env.QUILLO_AUTOMATION = "1";
    const driver = await WebDriver.start(desktop);
    const value = `valeur-${Date.now()}`;
    const runOnce = async (script, args) => {
      await driver.newSession(SHELL);
      await waitFor("la page", () => driver.execute("return document.readyState === 'complete'"), { timeoutMs: 90000 });
      const result = await driver.executeAsync(script, args);
      // End this run as the system would: SIGTERM to the shell, found through its window.
      const id = (await desktop.windowsNamed("Quillo Gestion"))[0];
      const pid = Number(await desktop.xdotool("getwindowpid", id));
      process.kill(pid, "SIGTERM");
      await waitFor("la fin du shell", () => processGone(pid));
      try {
        await driver.deleteSession();
      } catch {} // the browser is already gone
      await sleep(200);
      return result;
    };
    const written = await runOnce(
      `localStorage.setItem('quillo_essai', args[0]);
       await new Promise((resolve, reject) => {
         const open = indexedDB.open('QuilloEssai', 1);
         open.onupgradeneeded = () => open.result.createObjectStore('t');
         open.onerror = () => reject(String(open.error));
         open.onsuccess = () => {
           const tx = open.result.transaction('t', 'readwrite');
           tx.objectStore('t').put(args[0], 'cle');
           tx.oncomplete = () => { open.result.close(); resolve(); };
           tx.onerror = () => reject(String(tx.error));
         };
       });
       return 'écrit';`,
      [value],
    );
    assert.deepEqual(written, { ok: true, value: "écrit" });
    const folder = path.join(env.XDG_DATA_HOME, "com.quillo.gestion");
    assert.ok((await stat(folder)).isDirectory());

    const read = await runOnce(
      `const fromIdb = await new Promise((resolve, reject) => {
         const open = indexedDB.open('QuilloEssai', 1);
         open.onupgradeneeded = () => open.result.createObjectStore('t');
         open.onerror = () => reject(String(open.error));
         open.onsuccess = () => {
           const get = open.result.transaction('t').objectStore('t').get('cle');
           get.onsuccess = () => { open.result.close(); resolve(get.result ?? null); };
           get.onerror = () => reject(String(get.error));
         };
       });
       return { local: localStorage.getItem('quillo_essai'), idb: fromIdb };`,
      [],
    );
    assert.deepEqual(read, { ok: true, value: { local: value, idb: value } });
  });
});
