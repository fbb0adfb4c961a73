// Starts the real quillo-server for the SDK tests: a temporary data folder, port 0 (the server prints the bound
// port on its first line), and a schema variant whose rules are all open ("") unless the test gives its own.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const sdkPath = path.join(repoRoot, 'ui/node_modules/pocketbase/dist/pocketbase.es.mjs');
export const PocketBase = (await import(sdkPath)).default;

export const serverBinary = process.env.QUILLO_SERVER ?? path.join(repoRoot, 'build/quillo-server');

// The built-in schema with every rule opened, or transformed by `edit(schema)`.
export function schemaVariant(dir, edit) {
  const schema = JSON.parse(readFileSync(path.join(repoRoot, 'server/schema.json'), 'utf8'));
  for (const c of schema.collections) {
    for (const rule of ['listRule', 'viewRule', 'createRule', 'updateRule', 'deleteRule']) c[rule] = '';
  }
  if (edit) edit(schema);
  const file = path.join(dir, 'schema.json');
  writeFileSync(file, JSON.stringify(schema));
  return file;
}

export function tempDir(prefix = 'quillo-server-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts the server on `dataDir` and resolves once it listens: {url, process, stop()}.
export async function startServer({ dataDir, schemaFile, extraArgs = [] }) {
  const args = ['serve', '--http', '127.0.0.1:0', '--dir', dataDir, ...extraArgs];
  if (schemaFile) args.push('--schema', schemaFile);
  const child = spawn(serverBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once('exit', (code, signal) => reject(new Error(`server exited (${code ?? signal}): ${stderr}`)));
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
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
}

// A server on a fresh data folder with the open schema (or `edit`), and a client with auto-cancellation off.
export async function openServer(edit) {
  const dir = tempDir();
  const schemaFile = schemaVariant(dir, edit);
  const server = await startServer({ dataDir: path.join(dir, 'data'), schemaFile });
  const pb = new PocketBase(server.url);
  pb.autoCancellation(false);
  return {
    server,
    pb,
    dir,
    async close() {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Records the requests a client sends (the SDK's beforeSend hook sees each one, before it appends the query).
export function countRequests(pb) {
  const seen = [];
  pb.beforeSend = (url, options) => {
    seen.push(`${options.method} ${url}?${new URLSearchParams(options.query ?? {})}`);
    return { url, options };
  };
  return seen;
}

// A 15-character record id of [a-z0-9].
export function newId() {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let id = '';
  for (let i = 0; i < 15; i++) id += alphabet[Math.floor(Math.random() * alphabet.length)];
  return id;
}

// A client for tests that kill the server: auto-cancellation off, and every request bounded in time, because a
// request caught by the kill can otherwise stay pending in Node's fetch forever. A timed-out request counts as
// not acknowledged.
export function killTolerantClient(url, timeoutMs = 5000) {
  const pb = new PocketBase(url);
  pb.autoCancellation(false);
  pb.beforeSend = (u, options) => {
    // A timer of our own: AbortSignal.timeout's does not keep Node running, and the stuck request holds nothing.
    options.fetch = (target, init) => {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), timeoutMs);
      return fetch(target, { ...init, signal: controller.signal }).finally(() => clearTimeout(timer));
    };
    return { url: u, options };
  };
  return pb;
}
