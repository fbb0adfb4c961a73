// The realtime SDK tests' view of the real quillo-server, started by the shared support
// (tests/support/server.mjs) on a free port with a temporary data folder and a schema made of the built-in one
// plus two collections for these tests (`notes`, open to everyone; `secrets`, visible to its owner only).
import { before, after } from 'node:test';
import * as support from '../support/server.mjs';

export { PocketBase, EventSource, serverBinary, newId, setUpBusiness } from '../support/server.mjs';

// A base collection of `title` and `owner` texts whose lists and views follow `readRule`; writes are open.
function notesLike(name, id, readRule) {
  const fields = [
    { name: 'title', type: 'text' },
    { name: 'owner', type: 'text' },
  ];
  const writes = { createRule: '', updateRule: '', deleteRule: '' };
  return { name, id, type: 'base', fields, listRule: readRule, viewRule: readRule, ...writes };
}

const testCollections = [
  notesLike('notes', 'pbc_rt_notes_01', ''),
  notesLike('secrets', 'pbc_rt_secrets1', 'owner = @request.auth.id'),
];

export async function startServer({ builtinOnly = false } = {}) {
  const schema = support.builtinSchema();
  if (!builtinOnly) schema.collections.push(...testCollections);
  const server = await support.startTempServer({ prefix: 'quillo-realtime-', schema });
  // The clients made here are unsubscribed at stop, so that no stream is left open on a server going away.
  const clients = [];
  return {
    ...server,
    client() {
      const pb = server.client();
      clients.push(pb);
      return pb;
    },
    async stop() {
      for (const pb of clients) pb.realtime.unsubscribe().catch(() => {});
      await server.stop();
    },
  };
}

// Whether the server has the users auth routes (the realtime identity tests need signed-in callers).
export async function hasAuth(server) {
  const res = await fetch(`${server.url}/api/collections/users/auth-methods`);
  return res.status === 200;
}

// One server for a test file, started before its tests and stopped after them: `ctx.server`, and `ctx.auth`
// telling whether it has the users auth routes.
export function serverForFile(options) {
  const ctx = { server: undefined, auth: false };
  before(async () => {
    ctx.server = await startServer(options);
    ctx.auth = await hasAuth(ctx.server);
  });
  after(async () => {
    await ctx.server?.stop();
  });
  return ctx;
}

// Signs up a user and signs them in; returns the client.
export function signUp(server, email, password = 'motdepasse-1') {
  return support.signUp(server, email, password);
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
