// Realtime broadcast benchmark: 1,000 clients hold an event stream to one quillo-server on 127.0.0.1 and
// subscribe to a collection; one record is created at a time and each create's event must reach all of them.
// Reports the delivery latency per subscriber (from the create request leaving the writer's client to the event
// arriving at that subscriber; p50, p99, max), the server's CPU time per broadcast and its resident memory idle
// and with the subscribers. The subscribers are read by this one Node process, whose own event loop is part of
// the measured latency.
// Usage: node bench/realtime/broadcast.mjs [subscribers=1000] [rounds=30]. Run it through run.sh, which raises
// the open-file limit first. Load generator and server share the machine, as in the reference figures.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const buildDir = process.env.QUILLO_BUILD_DIR || 'build';
const binary = process.env.QUILLO_SERVER || path.resolve(repo, buildDir, 'quillo-server');
const subscribers = Number(process.argv[2] || 1000);
const rounds = Number(process.argv[3] || 30);
const deadline = setTimeout(() => {
  console.error('realtime bench: gave up after 180 s');
  process.exit(1);
}, 180_000);

const dataDir = mkdtempSync(path.join(tmpdir(), 'quillo-rt-bench-'));
const schema = JSON.parse(readFileSync(path.join(repo, 'server/schema.json'), 'utf8'));
schema.collections.push({
  name: 'benchNotes',
  id: 'pbc_rt_bench_01',
  type: 'base',
  fields: [{ name: 'title', type: 'text' }],
  listRule: '',
  viewRule: '',
  createRule: '',
  updateRule: '',
  deleteRule: '',
});
writeFileSync(path.join(dataDir, 'schema.json'), JSON.stringify(schema));

const server = spawn(
  binary,
  ['serve', '--http', '127.0.0.1:0', '--dir', path.join(dataDir, 'data'), '--schema', path.join(dataDir, 'schema.json')],
  { stdio: ['ignore', 'pipe', 'inherit'] },
);
const base = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/listening on (http:\/\/[^\s]+)/);
    if (m) resolve(new URL(m[1]));
  });
  server.on('exit', (code) => reject(new Error(`quillo-server exited with ${code}`)));
});

// The server's CPU time (user + system) so far, in milliseconds.
function cpuMs() {
  const fields = readFileSync(`/proc/${server.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime, stime in clock ticks (100 Hz)
}

function rssKiB() {
  const status = readFileSync(`/proc/${server.pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]);
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
function request(method, pathName, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      { host: base.hostname, port: base.port, method, path: pathName, agent, headers: data ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } : {} },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    req.end(data);
  });
}

// One subscriber: a raw event stream (no per-connection agent pooling), parsed just enough to find its id
// and to timestamp each record event.
const arrivals = new Map(); // record id -> array of arrival times
function openSubscriber() {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: base.hostname, port: base.port, path: '/api/realtime', agent: false }, (res) => {
      let buffer = '';
      let clientId = null;
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        const now = performance.now();
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const text = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (clientId === null) {
            clientId = text.match(/^id:(.*)$/m)[1];
            resolve({ clientId, req });
            continue;
          }
          const id = text.match(/"id":"([a-z0-9]{15})"/)?.[1];
          if (id && arrivals.has(id)) arrivals.get(id).push(now);
        }
      });
    });
    req.on('error', reject);
  });
}

const rssIdle = rssKiB();
const clients = [];
for (let i = 0; i < subscribers; i += 50) {
  const batch = [];
  for (let j = i; j < Math.min(subscribers, i + 50); j++) batch.push(openSubscriber());
  clients.push(...(await Promise.all(batch)));
}
for (let i = 0; i < clients.length; i += 50) {
  const statuses = await Promise.all(
    clients.slice(i, i + 50).map((c) => request('POST', '/api/realtime', { clientId: c.clientId, subscriptions: ['benchNotes/*'] })),
  );
  if (statuses.some((s) => s !== 204)) throw new Error(`subscription refused: ${statuses.join(',')}`);
}
const rssSubscribed = rssKiB();

const latencies = [];
const lastLatencies = [];
let rssPeak = rssSubscribed;
const cpuBefore = cpuMs();
for (let r = 0; r < rounds; r++) {
  const id = `bench${String(r).padStart(10, '0')}`;
  arrivals.set(id, []);
  const all = new Promise((resolve) => {
    const poll = setInterval(() => {
      if (arrivals.get(id).length >= subscribers) {
        clearInterval(poll);
        resolve();
      }
    }, 1);
  });
  const sent = performance.now();
  const status = await request('POST', '/api/collections/benchNotes/records', { id, title: `évènement ${r}` });
  if (status !== 200) throw new Error(`create answered ${status}`);
  await all;
  const times = arrivals.get(id).map((t) => t - sent);
  latencies.push(...times);
  lastLatencies.push(Math.max(...times));
  rssPeak = Math.max(rssPeak, rssKiB());
  await new Promise((r) => setTimeout(r, 20)); // let the machine settle between broadcasts
}

const cpuPerEvent = (cpuMs() - cpuBefore) / rounds;
const sorted = (a) => [...a].sort((x, y) => x - y);
const pct = (a, p) => a[Math.min(a.length - 1, Math.floor((p / 100) * a.length))];
const lat = sorted(latencies);
const last = sorted(lastLatencies);
const ms = (v) => `${v.toFixed(2)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
console.log(`realtime broadcast: ${subscribers} subscribers, ${rounds} events, ${lat.length} deliveries`);
console.log(`  delivery latency   p50 ${ms(pct(lat, 50))}   p99 ${ms(pct(lat, 99))}   max ${ms(lat[lat.length - 1])}`);
console.log(`  last subscriber    p50 ${ms(pct(last, 50))}   max ${ms(last[last.length - 1])}`);
console.log(`  server CPU         ${ms(cpuPerEvent)} per event (the create and its ${subscribers} deliveries)`);
console.log(`  server RSS         idle ${mib(rssIdle)}   with ${subscribers} subscribers ${mib(rssSubscribed)}   peak during broadcasts ${mib(rssPeak)}`);
console.log(`  per subscriber     ${((rssSubscribed - rssIdle) / subscribers).toFixed(1)} KiB`);

for (const c of clients) c.req.destroy();
agent.destroy();
const exited = new Promise((r) => server.once('exit', r));
server.kill('SIGTERM');
await exited;
rmSync(dataDir, { recursive: true, force: true });
clearTimeout(deadline);
