// Start-up figures of the desktop shell under Xvfb (with openbox and trayer): time from starting the process to
// its first page having loaded (the shell reports it on standard output when QUILLO_BENCH=1), and the summed
// proportional set size (PSS) of the shell and its WebKit processes once that page has loaded.
// One warm-up run creates the web-data folder; the next RUNS runs are measured and their medians reported.
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { Desktop, missingTools, sleep, waitFor } from "../../tests/shell/harness.mjs";

const RUNS = Number(process.env.QUILLO_BENCH_RUNS ?? 5);
const SETTLE_MS = 1000; // after load: let the page's own start-up work finish before reading memory
const shell = process.env.QUILLO_SHELL ?? path.resolve(process.env.QUILLO_BUILD_DIR ?? "build", "quillo-gestion");

const missing = await missingTools(["Xvfb", "openbox", "trayer", "xwininfo", "xprop"]);
if (missing.length) {
  console.log(`banc du shell ignoré : programmes absents (${missing.join(", ")})`);
  process.exit(0);
}

// Every process below `root`, found through the parent ids in /proc.
async function processTree(root) {
  const parents = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(name), Number(fields[1]));
    } catch {} // the process ended meanwhile
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i)
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

async function pssKiB(pids) {
  let total = 0;
  const parts = [];
  for (const pid of pids) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8");
      const comm = (await readFile(`/proc/${pid}/comm`, "utf8")).trim();
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      total += kib;
      parts.push(`${comm} ${kib}`);
    } catch {}
  }
  return { total, parts };
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const desktop = await Desktop.start();
const times = [];
const memories = [];
try {
  for (let run = 0; run <= RUNS; ++run) {
    const start = performance.now();
    const child = desktop.spawn("quillo-gestion", shell, [], { env: { ...desktop.env, QUILLO_BENCH: "1" } });
    let loadedAt = 0;
    child.proc.stdout.on("data", () => {
      if (!loadedAt && child.output.includes("quillo: page-loaded\n")) loadedAt = performance.now();
    });
    await waitFor("la page chargée", () => {
      if (!child.running) throw new Error(`le shell s'est arrêté\n${child.tail()}`);
      return loadedAt;
    }, { timeoutMs: 60000, intervalMs: 5 });
    await sleep(SETTLE_MS);
    const memory = await pssKiB(await processTree(child.proc.pid));
    process.kill(child.proc.pid, "SIGTERM");
    await child.exited;
    if (run === 0) continue; // warm-up: creates the web-data folder and fills the system's caches
    times.push(loadedAt - start);
    memories.push(memory.total);
    console.log(
      `run ${run}: ${(loadedAt - start).toFixed(1)} ms, PSS ${(memory.total / 1024).toFixed(1)} MiB (${memory.parts.join(", ")} KiB)`,
    );
  }
} finally {
  await desktop.stop();
}
console.log(`shell start to page loaded: median ${median(times).toFixed(1)} ms over ${RUNS} runs`);
console.log(`shell process tree PSS after load: median ${(median(memories) / 1024).toFixed(1)} MiB`);
