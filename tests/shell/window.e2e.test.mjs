// End to end: the real desktop shell under Xvfb, driven by WebKitWebDriver. The page comes from the bundle
// embedded in the program; the bridge, the window actions, the close rule and the tray icon are exercised
// through the page, the window manager and real pointer clicks.
import { after, before, describe, test as nodeTest } from "node:test";
import assert from "node:assert/strict";
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { Desktop, SHELL, UI_OUT, WebDriver, diagnosedTest, missingTools, sleep, waitFor } from "./harness.mjs";

const TITLE = "Quillo Gestion";
const TOOLS = ["Xvfb", "WebKitWebDriver", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "xmessage"];
// Lets the X server and the shell handle a pointer action that must have no effect before we look.
const SETTLE_MS = 600;

const missing = await missingTools(TOOLS);
if (!SHELL) throw new Error("QUILLO_SHELL doit désigner le programme quillo-gestion à tester");
if (missing.length) {
  console.log(`# tests du shell ignorés : programmes absents (${missing.join(", ")}), installés par scripts/setup`);
  process.exitCode = 77;
}

describe("quillo-gestion under Xvfb", { skip: missing.length > 0 }, () => {
  let desktop;
  let driver;
  let windowId;

  before(async () => {
    desktop = await Desktop.start();
    try {
      desktop.env.QUILLO_AUTOMATION = "1";
      // The print launcher: a stand-in for CUPS's lp that records its arguments.
      await desktop.writeExecutable(
        "lp",
        `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > "${path.join(desktop.dir, "lp-args.txt")}"\n`,
      );
      driver = await WebDriver.start(desktop);
      await driver.newSession(SHELL);
      // A loaded machine may take long to start WebKit's processes: generous bounds for the first page.
      await waitFor("la page de départ", () => driver.execute("return document.readyState === 'complete'"), {
        timeoutMs: 90000,
      });
      windowId = await waitFor("la fenêtre principale", async () => (await desktop.windowsNamed(TITLE))[0]);
    } catch (error) {
      error.message += `\n${desktop.diagnostics()}`;
      throw error;
    }
  });

  after(async () => {
    try {
      await driver?.deleteSession();
    } catch {}
    await desktop?.stop();
  });

  // A failing case reports the last output of every process of the desktop along with its own error.
  const test = diagnosedTest(nodeTest, () => desktop);

  const invoke = (command, args) =>
    driver.executeAsync("return await window.__QUILLO_HOST__.invoke(args[0], args[1]);", [command, args]);

  const isShown = async () => (await desktop.mapState(windowId)) === "IsViewable";

  async function clickTray({ button = 1, repeat = 1 } = {}) {
    const at = await waitFor("l'icône de notification", () => desktop.trayIconCentre("quillo-gestion"));
    await desktop.xdotool("mousemove", String(at.x), String(at.y));
    await desktop.xdotool("click", "--repeat", String(repeat), "--delay", "120", String(button));
    return at;
  }

  async function hideByPage() {
    assert.deepEqual(await invoke("close"), { ok: true, value: null });
    await waitFor("la fenêtre cachée", async () => !(await isShown()));
  }

  test("the start page comes from the embedded bundle at app://localhost", async () => {
    const page = await driver.execute(
      "return { href: location.href, title: document.title, h1: document.querySelector('h1')?.textContent, " +
        "host: typeof window.__QUILLO_HOST__?.invoke, size: [innerWidth, innerHeight] }",
    );
    assert.equal(page.href, "app://localhost/index.html");
    assert.equal(page.title, TITLE);
    assert.equal(page.h1, TITLE);
    assert.equal(page.host, "function");
    assert.deepEqual(page.size, [1200, 850]);
    assert.equal(await isShown(), true);
    await waitFor("le focus au démarrage", async () => (await desktop.activeWindow()) === windowId);
  });

  test("the app protocol answers every request from the bundle with its content type", async () => {
    const index = await readFile(path.join(UI_OUT, "index.html"), "utf8");
    const bonjour = await readFile(path.join(UI_OUT, "bonjour.txt"), "utf8");
    const cases = [
      { target: "/clients", type: "text/html", body: index }, // no such page: the root document, status 200
      { target: "/clients/?onglet=2#haut", type: "text/html", body: index },
      { target: "/", type: "text/html", body: index },
      { target: "/bonjour.txt", type: "text/plain", body: bonjour },
      { target: "/bonjour.txt?v=3", type: "text/plain", body: bonjour },
    ];
    for (const c of cases) {
      const r = await driver.executeAsync(
        `const res = await fetch(args[0]);
         return { status: res.status, type: res.headers.get('content-type'), body: await res.text(),
                  acao: res.headers.get('access-control-allow-origin'), csp: res.headers.get('content-security-policy') };`,
        [c.target],
      );
      assert.equal(r.ok, true, `${c.target}: ${JSON.stringify(r)}`);
      assert.equal(r.value.status, 200, c.target);
      assert.match(r.value.type, new RegExp(`^${c.type}(;|$)`), c.target);
      assert.equal(r.value.body, c.body, c.target);
      assert.equal(r.value.acao, "app://localhost", c.target);
      assert.equal(r.value.csp, null, c.target);
    }
  });

  // The image store keeps pictures as Blobs in IndexedDB and shows them through in-memory addresses: the web view
  // must store the bytes, give them back intact and draw them from a "blob:" address.
  test("image bytes kept in IndexedDB come back intact and show from an in-memory address", async () => {
    const r = await driver.executeAsync(
      `const png = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
       const db = await new Promise((resolve, reject) => {
         const open = indexedDB.open('QuilloImagesEssai', 1);
         open.onupgradeneeded = () => open.result.createObjectStore('localImages', { keyPath: 'id' });
         open.onsuccess = () => resolve(open.result);
         open.onerror = () => reject(String(open.error));
       });
       const tx = (mode) => db.transaction('localImages', mode).objectStore('localImages');
       await new Promise((resolve, reject) => {
         const put = tx('readwrite').put({ id: 'img', blob: new File([png], 'p.png', { type: 'image/png' }) });
         put.onsuccess = resolve;
         put.onerror = () => reject(String(put.error));
       });
       const kept = await new Promise((resolve, reject) => {
         const get = tx('readonly').get('img');
         get.onsuccess = () => resolve(get.result);
         get.onerror = () => reject(String(get.error));
       });
       const back = new Uint8Array(await kept.blob.arrayBuffer());
       const address = URL.createObjectURL(kept.blob);
       const img = new Image();
       await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject('image illisible'); img.src = address; });
       URL.revokeObjectURL(address);
       db.close();
       return { same: back.length === png.length && back.every((b, i) => b === png[i]), type: kept.blob.type,
                scheme: address.slice(0, 5), width: img.naturalWidth };`,
      ["iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="],
    );
    assert.deepEqual(r, { ok: true, value: { same: true, type: "image/png", scheme: "blob:", width: 1 } });
  });

  test("print_pdf resolves null, writes the document to the temporary folder and starts lp", async () => {
    const bytes = Buffer.from("%PDF-1.4\n% essai Quillo\n\x00\x01\xfe\xff%%EOF\n", "latin1");
    const r = await invoke("print_pdf", { pdfBase64: bytes.toString("base64"), fileName: "essai.pdf" });
    assert.deepEqual(r, { ok: true, value: null });
    const tmp = desktop.env.TMPDIR;
    const files = (await readdir(tmp)).filter((f) => /^\d+_essai\.pdf$/.test(f));
    assert.equal(files.length, 1, `files in TMPDIR: ${await readdir(tmp)}`);
    assert.deepEqual(await readFile(path.join(tmp, files[0])), bytes);
    const lpArgs = await waitFor("l'appel de lp", async () => readFile(path.join(desktop.dir, "lp-args.txt"), "utf8"));
    assert.ok(lpArgs.split("\n").includes(path.join(tmp, files[0])), `lp arguments: ${lpArgs}`);
  });

  test("print_pdf's failures reach the page as plain rejection texts", async () => {
    const cases = [
      [undefined, /^invalid args `pdfBase64` for command `print_pdf`: missing required key pdfBase64$/],
      [{ pdfBase64: 42 }, /^invalid args `pdfBase64` for command `print_pdf`: /],
      [{ pdfBase64: "data:application/pdf;base64,JVBE" }, /^Base64 invalide: Invalid symbol 58, offset 4\.$/],
      [{ pdfBase64: "JVBERi0" }, /^Base64 invalide: /],
    ];
    for (const [args, expected] of cases) {
      const r = await invoke("print_pdf", args);
      assert.equal(r.ok, false, JSON.stringify(args));
      assert.equal(r.type, "string", JSON.stringify(args));
      assert.match(r.error, expected, JSON.stringify(args));
    }
  });

  test("commands outside the granted set are rejected with a plain text", async () => {
    for (const name of ["foo", "set_title", "destroy", "exit", "set_size", "PRINT_PDF", ""]) {
      const r = await invoke(name, {});
      assert.deepEqual(r, { ok: false, error: `Command ${name} not found`, type: "string" }, name);
    }
  });

  test("the page's scripts cannot retitle or close the window", async () => {
    await driver.execute("document.title = 'Autre titre'; window.close();");
    await sleep(SETTLE_MS);
    assert.deepEqual(await desktop.windowsNamed(TITLE, { visibleOnly: true }), [windowId]);
    assert.deepEqual(await desktop.windowsNamed("Autre titre"), []);
    await driver.execute("document.title = 'Quillo Gestion';");
  });

  test("the page cannot be zoomed from the keyboard or the wheel", async () => {
    const zoomOf = () => driver.execute("return [devicePixelRatio, innerWidth, visualViewport.scale]");
    const before = await zoomOf();
    await desktop.xdotool("windowactivate", "--sync", windowId);
    const geometry = await desktop.geometry(windowId);
    await desktop.xdotool("mousemove", String(geometry.X + 400), String(geometry.Y + 400));
    for (const keys of ["ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus", "ctrl+KP_Subtract"]) {
      await desktop.xdotool("key", keys);
      await sleep(100);
      assert.deepEqual(await zoomOf(), before, keys);
    }
    for (const wheel of ["4", "5"]) {
      await desktop.xdotool("keydown", "ctrl", "click", "--repeat", "3", wheel, "keyup", "ctrl");
      await sleep(SETTLE_MS);
      assert.deepEqual(await zoomOf(), before, `Ctrl + wheel ${wheel}`);
    }
  });

  test("maximize, toggle_maximize and minimize act on the window", async () => {
    const maximized = async () => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(await desktop.netWmState(windowId));
    assert.deepEqual(await invoke("maximize"), { ok: true, value: null });
    await waitFor("la fenêtre agrandie", maximized);
    assert.deepEqual(await invoke("toggle_maximize"), { ok: true, value: null });
    await waitFor("la fenêtre restaurée", async () => !(await maximized()));
    assert.deepEqual(await invoke("toggle_maximize"), { ok: true, value: null });
    await waitFor("la fenêtre agrandie de nouveau", maximized);
    assert.deepEqual(await invoke("toggle_maximize"), { ok: true, value: null });
    await waitFor("la fenêtre restaurée de nouveau", async () => !(await maximized()));

    assert.deepEqual(await invoke("minimize"), { ok: true, value: null });
    await waitFor("la fenêtre réduite", async () => /_NET_WM_STATE_HIDDEN/.test(await desktop.netWmState(windowId)));
    await clickTray();
    await waitFor("la fenêtre rendue par l'icône", async () => (await desktop.activeWindow()) === windowId);
  });

  test("start_dragging moves the window with the pointer", async () => {
    await driver.execute(
      "window.addEventListener('mousedown', () => window.__QUILLO_HOST__.invoke('start_dragging'), { once: true });",
    );
    const before = await desktop.geometry(windowId);
    const x = before.X + 300, y = before.Y + 300;
    await desktop.xdotool("mousemove", String(x), String(y));
    await desktop.xdotool("mousedown", "1");
    await sleep(SETTLE_MS); // the page's handler must reach the shell while the button is down
    for (let step = 1; step <= 10; ++step) {
      await desktop.xdotool("mousemove", String(x + step * 12), String(y + step * 8));
      await sleep(30);
    }
    await desktop.xdotool("mouseup", "1");
    await waitFor("la fenêtre déplacée", async () => {
      const now = await desktop.geometry(windowId);
      return now.X >= before.X + 60 && now.Y >= before.Y + 40;
    });
  });

  test("closing hides the window; a left click on the tray brings back the same page", async () => {
    await driver.execute("window.__marker = 42; document.querySelector('h1').dataset.etat = 'garde';");
    const closings = [
      ["the page's close action", hideByPage],
      [
        "Alt+F4",
        async () => {
          // The window manager's own binding, on a real key press to the active window.
          await desktop.xdotool("windowactivate", "--sync", windowId);
          await desktop.xdotool("key", "alt+F4");
          await waitFor("la fenêtre cachée", async () => !(await isShown()));
        },
      ],
    ];
    for (const [how, close] of closings) {
      await close();
      assert.equal(await isShown(), false, how);
      assert.deepEqual(await desktop.windowsNamed(TITLE, { visibleOnly: true }), [], how);
      assert.equal(desktop.children.some((c) => c.name === "WebKitWebDriver" && c.running), true);

      await clickTray();
      await waitFor(`la fenêtre revenue après ${how}`, isShown);
      await waitFor(`le focus après ${how}`, async () => (await desktop.activeWindow()) === windowId);
      const state = await driver.execute(
        "return { marker: window.__marker, etat: document.querySelector('h1').dataset.etat, href: location.href }",
      );
      assert.deepEqual(state, { marker: 42, etat: "garde", href: "app://localhost/index.html" }, how);
    }
  });

  test("only a left-button release over the tray icon shows the window", async () => {
    const ignored = [
      ["right click", () => clickTray({ button: 3 })],
      ["middle click", () => clickTray({ button: 2 })],
      [
        "left press over the icon, release elsewhere",
        async () => {
          const at = await waitFor("l'icône de notification", () => desktop.trayIconCentre("quillo-gestion"));
          await desktop.xdotool("mousemove", String(at.x), String(at.y), "mousedown", "1");
          await desktop.xdotool("mousemove", "700", "500", "mouseup", "1");
        },
      ],
      ["pointer passing over the icon", async () => {
        const at = await waitFor("l'icône de notification", () => desktop.trayIconCentre("quillo-gestion"));
        await desktop.xdotool("mousemove", String(at.x), String(at.y), "mousemove", "700", "500");
      }],
    ];
    await hideByPage();
    for (const [what, act] of ignored) {
      await act();
      await sleep(SETTLE_MS);
      assert.equal(await isShown(), false, what);
    }
    await clickTray({ repeat: 2 }); // a double click acts like a click
    await waitFor("la fenêtre revenue après un double clic", isShown);
    await waitFor("le focus après un double clic", async () => (await desktop.activeWindow()) === windowId);
  });

  test("a tray click on the visible window raises and focuses it", async () => {
    const other = desktop.spawn("xmessage", "xmessage", ["-name", "autre", "-title", "autre", "-geometry", "+300+300", "autre fenêtre"]);
    try {
      const otherId = await waitFor("une autre fenêtre", async () => (await desktop.windowsNamed("autre"))[0]);
      await desktop.xdotool("windowactivate", "--sync", otherId);
      await waitFor("le focus sur l'autre fenêtre", async () => (await desktop.activeWindow()) === otherId);
      await clickTray();
      await waitFor("le focus rendu", async () => (await desktop.activeWindow()) === windowId);
      assert.equal(await isShown(), true);
    } finally {
      await other.stop();
    }
  });
  test("the window stays on its origin, and other pages get no bridge", async () => {
    for (const target of ["file:///etc/hostname", "https://example.com/", "data:text/html,<h1>x</h1>"]) {
      await driver.execute("location.href = arguments[0];", [target]);
      await sleep(SETTLE_MS);
      assert.equal(await driver.execute("return location.href"), "app://localhost/index.html", target);
    }
    await driver.execute("location.href = 'about:blank';");
    await waitFor("about:blank", async () => (await driver.execute("return location.href")) === "about:blank");
    assert.equal(await driver.execute("return typeof window.__QUILLO_HOST__"), "undefined");
    const raw = await driver.executeAsync(
      "return await window.webkit.messageHandlers.quillo.postMessage(JSON.stringify({ command: 'print_pdf', args: { pdfBase64: '' } }));",
    );
    assert.deepEqual(raw, { ok: true, value: JSON.stringify({ error: "Origine non autorisée", ok: false }) });
    assert.deepEqual((await readdir(desktop.env.TMPDIR)).filter((f) => f.endsWith("recu_quillo.pdf")), []);
    await driver.execute("location.href = 'app://localhost/index.html';");
    await waitFor("le retour à la page de départ", () =>
      driver.execute("return location.href === 'app://localhost/index.html' && !!document.querySelector('h1')"),
    );
  });
});
