// Starts the real quillo-server on a free port with a temporary data folder, and gives the tests what they need
// around it: SDK clients, direct SQLite access for the operator-side data (balances, legacy ids, notifications
// written outside the application) and the outbox folder.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const { default: PocketBase } = await import(path.join(repo, 'ui/node_modules/pocketbase/dist/pocketbase.es.mjs'));
// The SDK's realtime client needs EventSource, which browsers have and Node 20 lacks.
const { EventSource } = await import(path.join(repo, 'ui/node_modules/eventsource/dist/index.js'));
globalThis.EventSource ??= EventSource;
export { PocketBase };

export const serverBinary = process.env.QUILLO_SERVER || path.join(repo, 'build/quillo-server');

export async function startServer(extraArgs = []) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'quillo-auth-'));
  const proc = spawn(serverBinary, ['serve', '--http', '127.0.0.1:0', '--dir', dataDir, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/[^\s]+)/);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`quillo-server exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    dataDir,
    client() {
      const pb = new PocketBase(url);
      pb.autoCancellation(false);
      return pb;
    },
    // Runs SQL on the server's database from outside, as an operator's tool would. Values are bound through
    // the sqlite3 shell's parameters, never pasted into the statement.
    sql(statement, params = {}) {
      const args = ['-cmd', '.timeout 5000'];
      for (const [k, v] of Object.entries(params)) {
        args.push('-cmd', `.parameter set ${k} ${sqlLiteral(v)}`);
      }
      args.push(path.join(dataDir, 'data.db'), statement);
      return execFileSync('sqlite3', args, { encoding: 'utf8' });
    },
    outbox() {
      let names = [];
      try {
        names = readdirSync(path.join(dataDir, 'outbox')).filter((n) => n.endsWith('.eml')).sort();
      } catch {
        return [];
      }
      return names.map((n) => readFileSync(path.join(dataDir, 'outbox', n), 'utf8'));
    },
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A literal for `.parameter set`: numbers as they are, text quoted (the shell evaluates the value as SQL).
function sqlLiteral(v) {
  if (typeof v === 'number') return String(v);
  return `"'${String(v).replaceAll("'", "''")}'"`;
}

// A 15-character record id of [a-z0-9], as the client makes them.
export function newId() {
  const chars = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let s = '';
  for (let i = 0; i < 15; i++) s += chars[Math.floor(Math.random() * chars.length)];
  return s;
}

// The status of a rejected SDK call, or 'ok'.
export async function outcome(promise) {
  try {
    await promise;
    return 'ok';
  } catch (e) {
    if (e?.status === undefined) throw e;
    return e.status;
  }
}

// Signs up an owner through the SDK, as the interface does, and signs them in.
export async function signUp(server, email, password = 'motdepasse-1', extra = {}) {
  const pb = server.client();
  await pb.collection('users').create({
    email,
    password,
    passwordConfirm: password,
    name: email.split('@')[0],
    role: 'admin',
    businessId: '',
    assignedWorkspaceId: '',
    emailVisibility: true,
    verified: false,
    ...extra,
  });
  await pb.collection('users').authWithPassword(email, password);
  return pb;
}

// Business setup as the setup screen does it: business, user link, first workspace, user workspace.
export async function setUpBusiness(pb, name) {
  const uid = pb.authStore.record.id;
  const business = await pb.collection('businesses').create({
    name,
    type: 'Commerce',
    country: 'CI',
    currency: 'XOF',
    ownerUid: uid,
    referralBalance: 0,
    isVerified: false,
  });
  await pb.collection('users').update(uid, { businessId: business.id, role: 'admin', onboardingCompleted: false });
  await pb.collection('users').authRefresh();
  const workspace = await pb
    .collection('workspaces')
    .create({ name, type: 'Commerce', businessId: business.id, isPrimary: true });
  await pb.collection('users').update(uid, { assignedWorkspaceId: workspace.id });
  return { business, workspace };
}
