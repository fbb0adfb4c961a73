// The SDK tests' view of the real quillo-server: the shared starting and stopping (tests/support/server.mjs),
// plus a schema variant whose rules are all open ("") unless the test gives its own, and clients that count
// their requests or survive a killed server.
import { builtinSchema, clientOf, startTempServer, writeSchema } from '../../support/server.mjs';

export { PocketBase, newId, repoRoot, serverBinary, startServer, tempDir } from '../../support/server.mjs';

// The built-in schema with every rule opened, or transformed by `edit(schema)`.
function openSchema(edit) {
  const schema = builtinSchema();
  for (const c of schema.collections) {
    for (const rule of ['listRule', 'viewRule', 'createRule', 'updateRule', 'deleteRule']) c[rule] = '';
  }
  if (edit) edit(schema);
  return schema;
}

// Writes the open schema (or its `edit`) into `dir` and returns the file's path.
export function schemaVariant(dir, edit) {
  return writeSchema(dir, openSchema(edit));
}

// A server on a fresh data folder with the open schema (or `edit`), and a client with auto-cancellation off;
// close() stops the server and removes the folder.
export async function openServer(edit) {
  const server = await startTempServer({ schema: openSchema(edit) });
  return { server, pb: clientOf(server.url), dir: server.dir, close: () => server.stop() };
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

// A client for tests that kill the server: auto-cancellation off, and every request bounded in time, because a
// request caught by the kill can otherwise stay pending in Node's fetch forever. A timed-out request counts as
// not acknowledged.
export function killTolerantClient(url, timeoutMs = 5000) {
  const pb = clientOf(url);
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
