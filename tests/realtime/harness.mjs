// Starts the real quillo-server on a free port with a temporary data folder and a schema made of the built-in
// one plus two collections for these tests (`notes`, open to everyone; `secrets`, visible to its owner only),
// and gives the client library the EventSource it needs under Node (browsers have one built in).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const modules = path.join(repo, 'ui/node_modules');
const { default: PocketBase } = await import(path.join(modules, 'pocketbase/dist/pocketbase.es.mjs'));
const { EventSource } = await import(path.join(modules, 'eventsource/dist/index.js'));
globalThis.EventSource = EventSource;
export { PocketBase, EventSource };

export const serverBinary = process.env.QUILLO_SERVER || path.join(repo, 'build/quillo-server');

const testCollections = [
  {
    name: 'notes',
    id: 'pbc_rt_notes_01',
    type: 'base',
    fields: [
      { name: 'title', type: 'text' },
      { name: 'owner', type: 'text' },
    ],
    listRule: '',
    viewRule: '',
    createRule: '',
    updateRule: '',
    deleteRule: '',
  },
  {
    name: 'secrets',
    id: 'pbc_rt_secrets1',
    type: 'base',
    fields: [
      { name: 'title', type: 'text' },
      { name: 'owner', type: 'text' },
    ],
    listRule: 'owner = @request.auth.id',
    viewRule: 'owner = @request.auth.id',
    createRule: '',
    updateRule: '',
    deleteRule: '',
  },
];

export async function startServer({ builtinOnly = false } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'quillo-realtime-'));
  const schema = JSON.parse(readFileSync(path.join(repo, 'server/schema.json'), 'utf8'));
  if (!builtinOnly) schema.collections.push(...testCollections);
  const schemaFile = path.join(dataDir, 'schema.json');
  writeFileSync(schemaFile, JSON.stringify(schema));
  const proc = spawn(
    serverBinary,
    ['serve', '--http', '127.0.0.1:0', '--dir', path.join(dataDir, 'data'), '--schema', schemaFile],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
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
  const clients = [];
  return {
    url,
    client() {
      const pb = new PocketBase(url);
      pb.autoCancellation(false);
      clients.push(pb);
      return pb;
    },
    async stop() {
      for (const pb of clients) pb.realtime.unsubscribe().catch(() => {});
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Whether the server has the users auth routes (the realtime identity tests need signed-in callers).
export async function hasAuth(server) {
  const res = await fetch(`${server.url}/api/collections/users/auth-methods`);
  return res.status === 200;
}

// Signs up a user and signs them in; returns the client.
export async function signUp(server, email, password = 'motdepasse-1') {
  const pb = server.client();
  await pb.collection('users').create({ email, password, passwordConfirm: password, name: email.split('@')[0] });
  await pb.collection('users').authWithPassword(email, password);
  return pb;
}

// Collects the events a client receives, and waits for a given one. Events of one client arrive in the order
// of the changes, so once an event for a later change (a "sentinel") arrived, every earlier one has too: the
// tests prove that nothing else arrived without waiting on a clock.
export class Inbox {
  constructor() {
    this.events = [];
    this.waiters = [];
  }
  listener(topic) {
    return (e) => {
      this.events.push({ topic, action: e.action, record: e.record });
      this.waiters = this.waiters.filter((w) => !w(this.events));
    };
  }
  // Resolves with the first event matching `predicate`. The guard only keeps a lost event from hanging the
  // run: it fails with what did arrive.
  until(predicate, guardMs = 60_000) {
    return new Promise((resolve, reject) => {
      const guard = setTimeout(
        () => reject(new Error(`expected event never came; received: ${JSON.stringify(this.summary())}`)),
        guardMs,
      );
      const check = (events) => {
        const hit = events.find(predicate);
        if (hit) {
          clearTimeout(guard);
          resolve(hit);
        }
        return !!hit;
      };
      if (!check(this.events)) this.waiters.push(check);
    });
  }
  summary() {
    return this.events.map((e) => `${e.topic} ${e.action} ${e.record.id}`);
  }
}

// A 15-character record id of [a-z0-9], as the interface makes them.
export function newId() {
  const chars = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let s = '';
  for (let i = 0; i < 15; i++) s += chars[Math.floor(Math.random() * chars.length)];
  return s;
}

// Opens the event stream by hand, reading it event by event (for the wire-level checks).
export async function openStream(url, init = {}) {
  const controller = new AbortController();
  const res = await fetch(`${url}/api/realtime`, { signal: controller.signal, ...init });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let raw = '';
  return {
    res,
    close: () => controller.abort(),
    // The next event as {id, event, data, text}, or null when the stream ended.
    async next() {
      for (;;) {
        const end = buffer.indexOf('\n\n');
        if (end >= 0) {
          const text = buffer.slice(0, end + 2);
          buffer = buffer.slice(end + 2);
          const fields = {};
          for (const line of text.trimEnd().split('\n')) {
            const colon = line.indexOf(':');
            fields[line.slice(0, colon)] = line.slice(colon + 1);
          }
          return { ...fields, text };
        }
        let chunk;
        try {
          chunk = await reader.read();
        } catch {
          return null;
        }
        if (chunk.done) return null;
        const s = decoder.decode(chunk.value, { stream: true });
        raw += s;
        buffer += s;
      }
    },
    raw: () => raw,
  };
}

export async function postSubscriptions(url, body, token) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = token;
  const res = await fetch(`${url}/api/realtime`, { method: 'POST', headers, body: JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}
