// Shared pieces of the shell's end-to-end tests: a private X display (Xvfb) with a window manager and a system
// tray, a minimal WebDriver client over plain fetch, xdotool/xwininfo helpers and bounded polling.
import { spawn, execFile } from "node:child_process";
import { mkdtemp, rm, writeFile, chmod, mkdir } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const SHELL = process.env.QUILLO_SHELL ?? "";
export const UI_OUT = process.env.QUILLO_UI_OUT ?? "";

// Programs the tests need; a missing one makes the suite skip with this list rather than fail.
export async function missingTools(names) {
  const missing = [];
  for (const name of names) {
    try {
      await run("sh", ["-c", `command -v "$1"`, "sh", name]);
    } catch {
      missing.push(name);
    }
  }
  return missing;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value; throws with `what` and the last value after `timeoutMs`.
export async function waitFor(what, probe, { timeoutMs = 30000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`délai dépassé en attendant ${what} (dernier état : ${String(last)})`);
    await sleep(intervalMs);
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A child process whose output is kept for diagnostics and which is ended, with its group, at cleanup.
export class Child {
  constructor(name, command, args, options = {}) {
    this.name = name;
    this.output = "";
    this.proc = spawn(command, args, { detached: true, ...options, stdio: options.stdio ?? ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.proc.once("exit", (code, signal) => resolve({ code, signal })));
    for (const stream of [this.proc.stdout, this.proc.stderr]) stream?.on("data", (d) => (this.output += d));
  }
  get running() {
    return this.proc.exitCode === null && this.proc.signalCode === null;
  }
  async stop() {
    if (!this.running) return;
    try {
      process.kill(-this.proc.pid, "SIGTERM");
    } catch {}
    const ended = await Promise.race([this.exited.then(() => true), sleep(3000).then(() => false)]);
    if (!ended) {
      try {
        process.kill(-this.proc.pid, "SIGKILL");
      } catch {}
      await this.exited;
    }
  }
  tail(lines = 30) {
    return `--- ${this.name} ---\n${this.output.split("\n").slice(-lines).join("\n")}`;
  }
}

// Xvfb on a display number it picks itself, openbox and trayer on it, and a temporary home for everything else.
export class Desktop {
  static async start() {
    const desktop = new Desktop();
    desktop.dir = await mkdtemp(path.join(tmpdir(), "quillo-shell-e2e-"));
    try {
      await desktop.#startX();
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  constructor() {
    this.children = [];
  }

  async #startX() {
    const xvfb = new Child("Xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "pipe", "pipe", "pipe"],
    });
    this.children.push(xvfb);
    let number = "";
    xvfb.proc.stdio[3].on("data", (d) => (number += d));
    await waitFor("le numéro d'affichage de Xvfb", () => /\d+\n/.test(number) || !xvfb.running);
    if (!xvfb.running) throw new Error(`Xvfb s'est arrêté\n${xvfb.tail()}`);
    this.display = `:${number.trim()}`;

    for (const sub of ["data", "cache", "config", "runtime", "tmp", "bin"]) await mkdir(path.join(this.dir, sub));
    await chmod(path.join(this.dir, "runtime"), 0o700);
    this.env = {
      ...process.env,
      DISPLAY: this.display,
      HOME: this.dir,
      XDG_DATA_HOME: path.join(this.dir, "data"),
      XDG_CACHE_HOME: path.join(this.dir, "cache"),
      XDG_CONFIG_HOME: path.join(this.dir, "config"),
      XDG_RUNTIME_DIR: path.join(this.dir, "runtime"),
      TMPDIR: path.join(this.dir, "tmp"),
      PATH: `${path.join(this.dir, "bin")}:${process.env.PATH}`,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
    };
    delete this.env.WAYLAND_DISPLAY;

    const openbox = this.spawn("openbox", "openbox", ["--sm-disable"]);
    await waitFor("le gestionnaire de fenêtres", async () => {
      if (!openbox.running) throw new Error(`openbox s'est arrêté\n${openbox.tail()}`);
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: this.env });
      return /window id/.test(stdout);
    });
    const trayer = this.spawn("trayer", "trayer", [
      "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
      "--heighttype", "pixel", "--height", "32", "--SetDockType", "true", "--transparent", "false",
    ]);
    await waitFor("la zone de notification", async () => {
      if (!trayer.running) throw new Error(`trayer s'est arrêté\n${trayer.tail()}`);
      return (await this.xwininfoTree()).includes('"panel"');
    });
  }

  spawn(name, command, args, options = {}) {
    const child = new Child(name, command, args, { env: this.env, ...options });
    this.children.push(child);
    return child;
  }

  async xwininfoTree() {
    const { stdout } = await run("xwininfo", ["-root", "-tree"], { env: this.env, maxBuffer: 16 << 20 });
    return stdout;
  }

  async xdotool(...args) {
    return (await run("xdotool", args, { env: this.env })).stdout.trim();
  }

  // Ids of the top-level windows titled exactly `title`; `visibleOnly` keeps the mapped ones.
  async windowsNamed(title, { visibleOnly = false } = {}) {
    const args = ["search", ...(visibleOnly ? ["--onlyvisible"] : []), "--name", `^${title}$`];
    try {
      return (await this.xdotool(...args)).split("\n").filter(Boolean);
    } catch {
      return []; // xdotool exits with 1 when nothing matches
    }
  }

  async mapState(windowId) {
    const { stdout } = await run("xwininfo", ["-id", windowId], { env: this.env });
    return /Map State: (\w+)/.exec(stdout)?.[1];
  }

  async activeWindow() {
    try {
      return await this.xdotool("getactivewindow");
    } catch {
      return "";
    }
  }

  async netWmState(windowId) {
    const { stdout } = await run("xprop", ["-id", windowId, "_NET_WM_STATE"], { env: this.env });
    return stdout;
  }

  async geometry(windowId) {
    const out = await this.xdotool("getwindowgeometry", "--shell", windowId);
    return Object.fromEntries(out.split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]));
  }

  // The tray icons of the program `programName`: its windows embedded below trayer's panel, by their centres.
  async trayIcons(programName) {
    const lines = (await this.xwininfoTree()).split("\n");
    const indent = (line) => line.length - line.trimStart().length;
    const panel = lines.findIndex((line) => line.includes('"panel"'));
    const icons = [];
    if (panel < 0) return icons;
    for (const line of lines.slice(panel + 1)) {
      if (line.trim() && indent(line) <= indent(lines[panel])) break; // left the panel's subtree
      const m = /^\s+0x[0-9a-f]+ "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
      if (!m || m[1] !== programName) continue;
      const [w, h, x, y] = m.slice(2).map(Number);
      icons.push({ x: x + Math.floor(w / 2), y: y + Math.floor(h / 2) });
    }
    return icons;
  }

  async trayIconCentre(programName) {
    return (await this.trayIcons(programName))[0] ?? null;
  }

  async writeExecutable(name, text) {
    const file = path.join(this.dir, "bin", name);
    await writeFile(file, text);
    await chmod(file, 0o755);
    return file;
  }

  diagnostics() {
    return this.children.map((c) => c.tail()).join("\n");
  }

  async stop() {
    for (const child of [...this.children].reverse()) await child.stop();
    if (this.dir && !process.env.QUILLO_KEEP_TEST_DIR) await rm(this.dir, { recursive: true, force: true });
  }
}

// The handful of WebDriver commands the tests use, over the W3C HTTP protocol.
export class WebDriver {
  static async start(desktop) {
    const port = await freePort();
    const driver = new WebDriver(desktop.spawn("WebKitWebDriver", "WebKitWebDriver", [`--port=${port}`]), port);
    await waitFor("WebKitWebDriver", async () => {
      if (!driver.child.running) throw new Error(`WebKitWebDriver s'est arrêté\n${driver.child.tail()}`);
      const res = await fetch(`${driver.base}/status`);
      return res.ok && (await res.json()).value?.ready;
    });
    return driver;
  }

  constructor(child, port) {
    this.child = child;
    this.base = `http://127.0.0.1:${port}`;
  }

  async request(method, route, body) {
    const res = await fetch(`${this.base}${route}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${route}: ${res.status} ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.session) return;
    const id = this.session;
    this.session = undefined;
    await this.request("DELETE", `/session/${id}`);
  }

  // Runs `script` (a function body) in the page; its `return` value comes back.
  execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  // Runs an async function body; whatever it returns, or throws, comes back as {ok, value} or {ok:false, error}.
  async executeAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ ok: true, value: value === undefined ? null : value }),
              (error) => done({ ok: false, error, type: typeof error }));`;
    return this.request("POST", `/session/${this.session}/execute/async`, { script, args });
  }
}

// A node:test case whose failure also reports the last output of every process of the desktop `desktopOf()` gives.
export function diagnosedTest(nodeTest, desktopOf) {
  return (name, body) =>
    nodeTest(name, async () => {
      try {
        await body();
      } catch (error) {
        error.message += `\n${desktopOf()?.diagnostics() ?? ""}`;
        throw error;
      }
    });
}
