// Restart safety: the server is killed with SIGKILL while a stream of creates is running. Every create it
// acknowledged must be there after a restart, and SQLite must find the database intact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { PocketBase, killTolerantClient, schemaVariant, startServer, tempDir, newId } from './server.mjs';

// Kill points, as numbers of acknowledged creates before the kill: early, and deep into the stream.
const killAfter = [25, 400];

for (const acknowledgedBeforeKill of killAfter) {
  test(`SIGKILL after ${acknowledgedBeforeKill} acknowledged creates loses none of them`, async () => {
    const dir = tempDir();
    const dataDir = path.join(dir, 'data');
    const schemaFile = schemaVariant(dir);
    try {
      const server = await startServer({ dataDir, schemaFile });
      const pb = killTolerantClient(server.url);

      const acknowledged = [];
      let killed = false;
      let resolveKill;
      const killNow = new Promise((r) => (resolveKill = r));
      const writer = async () => {
        while (!killed) {
          const id = newId();
          try {
            await pb.collection('quickIncomes').create({ id, description: 'Vente: 1 x riz', amount: 500, businessId: 'b1' });
            acknowledged.push(id);
            if (acknowledged.length >= acknowledgedBeforeKill) resolveKill();
          } catch {
            // Requests in flight at the kill fail; they were never acknowledged.
          }
        }
      };
      const writers = Array.from({ length: 20 }, writer);
      await killNow;
      server.process.kill('SIGKILL');
      killed = true;
      await server.exited;
      await Promise.all(writers);
      const snapshot = [...acknowledged];

      const integrity = execFileSync('sqlite3', [path.join(dataDir, 'data.db'), 'PRAGMA integrity_check;'], { encoding: 'utf8' });
      assert.equal(integrity.trim(), 'ok');

      const again = await startServer({ dataDir, schemaFile });
      try {
        const pb2 = new PocketBase(again.url);
        pb2.autoCancellation(false);
        const stored = new Set((await pb2.collection('quickIncomes').getFullList({ fields: 'id' })).map((r) => r.id));
        const lost = snapshot.filter((id) => !stored.has(id));
        assert.deepEqual(lost, [], `${lost.length} acknowledged creates lost out of ${snapshot.length}`);
        // The restarted server keeps accepting writes on the recovered database.
        const id = newId();
        await pb2.collection('quickIncomes').create({ id, amount: 1 });
        assert.equal((await pb2.collection('quickIncomes').getOne(id)).amount, 1);
      } finally {
        await again.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test('SIGTERM stops the server cleanly and the data survives', async () => {
  const dir = tempDir();
  const dataDir = path.join(dir, 'data');
  const schemaFile = schemaVariant(dir);
  try {
    const server = await startServer({ dataDir, schemaFile });
    const pb = new PocketBase(server.url);
    pb.autoCancellation(false);
    const ids = [];
    await Promise.all(
      Array.from({ length: 50 }, async () => {
        const r = await pb.collection('expenses').create({ amount: 10 });
        ids.push(r.id);
      }),
    );
    const { code } = await server.stop('SIGTERM');
    assert.equal(code, 0);
    const integrity = execFileSync('sqlite3', [path.join(dataDir, 'data.db'), 'PRAGMA integrity_check;'], { encoding: 'utf8' });
    assert.equal(integrity.trim(), 'ok');
    const again = await startServer({ dataDir, schemaFile });
    try {
      const pb2 = new PocketBase(again.url);
      const list = await pb2.collection('expenses').getFullList();
      assert.deepEqual(new Set(list.map((r) => r.id)), new Set(ids));
    } finally {
      await again.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the data folder holds a private token secret that survives restarts', async () => {
  const { statSync, readFileSync } = await import('node:fs');
  const dir = tempDir();
  const dataDir = path.join(dir, 'data');
  try {
    const first = await startServer({ dataDir });
    await first.stop();
    const secretFile = path.join(dataDir, 'secret.key');
    assert.equal(statSync(secretFile).mode & 0o777, 0o600);
    const secret = readFileSync(secretFile);
    assert.ok(secret.length >= 32);
    const second = await startServer({ dataDir });
    await second.stop();
    assert.deepEqual(readFileSync(secretFile), secret);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
