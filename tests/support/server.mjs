// What the Node integration tests share around the real quillo-server: the official SDK (with the EventSource
// its realtime client needs under Node), starting the server on a free port with a temporary data folder and
// stopping it, and making the owners, businesses and employees the tests act as.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
const modules = path.join(repoRoot, 'ui/node_modules');
const { default: PocketBase } = await import(path.join(modules, 'pocketbase/dist/pocketbase.es.mjs'));
// The SDK's realtime client needs EventSource, which browsers have and Node 20 lacks.
const { EventSource } = await import(path.join(modules, 'eventsource/dist/index.js'));
globalThis.EventSource ??= EventSource;
export { PocketBase, EventSource };

// The binary under test: CTest passes it in QUILLO_SERVER; by hand, the default build folder's.
export const serverBinary = process.env.QUILLO_SERVER || path.join(repoRoot, 'build/quillo-server');

export function tempDir(prefix = 'quillo-server-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// The built-in schema, parsed, for tests that start from it.
export function builtinSchema() {
  return JSON.parse(readFileSync(path.join(repoRoot, 'server/schema.json'), 'utf8'));
}

// Writes `schema` as dir/schema.json and returns the file's path.
export function writeSchema(dir, schema) {
  const file = path.join(dir, 'schema.json');
  writeFileSync(file, JSON.stringify(schema));
  return file;
}

// A client with auto-cancellation off: the tests send concurrent requests the SDK would otherwise cancel.
export function clientOf(url) {
  const pb = new PocketBase(url);
  pb.autoCancellation(false);
  return pb;
}

// Starts the server on `dataDir` at port 0 and resolves once it listens (the server prints the bound address on
// its first line): {url, process, exited, client(), stop(signal)}. The caller owns the data folder.
export async function startServer({ dataDir, schemaFile, extraArgs = [] }) {
  const args = ['serve', '--http', '127.0.0.1:0', '--dir', dataDir, ...extraArgs];
  if (schemaFile) args.push('--schema', schemaFile);
  const child = spawn(serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once('exit', (code, signal) => reject(new Error(`quillo-server exited (${code ?? signal}): ${stderr}`)));
    lines.on('line', (line) => {
      const m = /listening on (http:\/\/\S+)/.exec(line);
      if (m) resolve(m[1]);
    });
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    url,
    process: child,
    exited,
    client: () => clientOf(url),
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
}

// A server on a fresh temporary folder (data in dir/data, the schema, when given, in dir/schema.json), which
// stop() removes once the server exited: {url, dir, dataDir, client(), stop()}.
export async function startTempServer({ prefix, schema, extraArgs = [] } = {}) {
  const dir = tempDir(prefix);
  const dataDir = path.join(dir, 'data');
  const schemaFile = schema ? writeSchema(dir, schema) : undefined;
  let server;
  try {
    server = await startServer({ dataDir, schemaFile, extraArgs });
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  return {
    ...server,
    dir,
    dataDir,
    async stop(signal) {
      await server.stop(signal);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A 15-character record id of [a-z0-9], as the interface makes them.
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

// Signs up a user through the SDK with `fields` added to the body, and signs them in; returns the client.
export async function signUp(server, email, password = 'motdepasse-1', fields = {}) {
  const pb = server.client();
  const name = email.split('@')[0];
  await pb.collection('users').create({ email, password, passwordConfirm: password, name, ...fields });
  await pb.collection('users').authWithPassword(email, password);
  return pb;
}

// Business setup as the setup screen does it: business, user link, first workspace, user workspace; the
// client's auth record is refreshed after each user change.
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
  await pb.collection('users').authRefresh();
  return { business, workspace };
}

// The owner signed in on `owner` creates an employee of `place` ({business, workspace}) with `fields` added;
// the employee signs in and sets a PIN hash of `pinChar` repeated, as the PIN screen does. Returns {id, pb}.
export async function addEmployee(server, owner, place, email, options = {}) {
  const { password = 'motdepasse-1', pinChar = 'a', ...fields } = options;
  const employee = await owner.collection('users').create({
    email,
    password,
    passwordConfirm: password,
    role: 'employee',
    businessId: place.business.id,
    assignedWorkspaceId: place.workspace.id,
    ...fields,
  });
  const pb = server.client();
  await pb.collection('users').authWithPassword(email, password);
  await pb.collection('users').update(employee.id, { pinHash: pinChar.repeat(64) });
  return { id: employee.id, pb };
}
