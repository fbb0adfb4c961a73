// Seeded fault injection: random creates, updates (set and `quantity+` increments) and deletes run against the
// real server, which is killed with SIGKILL at random moments and restarted. Writes answered before a kill must
// all be there, exactly once; writes in flight at a kill may or may not have happened, and the model adopts the
// server's state for those records only. A failing seed stays in the list as a regression case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { killTolerantClient, schemaVariant, startServer, tempDir } from './server.mjs';

const seeds = [1, 2, 3, 4, 5, 6];
const opsPerSeed = 240;
const inFlight = 8;

function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function idFrom(rand) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
  let id = '';
  for (let i = 0; i < 15; i++) id += alphabet[Math.floor(rand() * 36)];
  return id;
}

for (const seed of seeds) {
  test(`seed ${seed}: nothing acknowledged is lost or applied twice across kills`, async () => {
    const rand = prng(seed);
    const dir = tempDir();
    const dataDir = path.join(dir, 'data');
    const schemaFile = schemaVariant(dir);
    let server = await startServer({ dataDir, schemaFile });
    let pb = killTolerantClient(server.url);
    const model = new Map(); // id -> {name, quantity} of what the server acknowledged
    const uncertain = new Set(); // ids touched by a write that was in flight at a kill
    const killAt = new Set([Math.floor(rand() * opsPerSeed), Math.floor(rand() * opsPerSeed)]);

    const runOp = async (client) => {
      const ids = [...model.keys()].filter((id) => !uncertain.has(id));
      const r = rand();
      if (r < 0.45 || ids.length === 0) {
        const id = idFrom(rand);
        const body = { id, name: `n${Math.floor(rand() * 1000)}`, quantity: Math.floor(rand() * 10) };
        uncertain.add(id);
        await client.collection('stock').create(body);
        model.set(id, { name: body.name, quantity: body.quantity });
        uncertain.delete(id);
      } else {
        const id = ids[Math.floor(rand() * ids.length)];
        uncertain.add(id);
        if (r < 0.65) {
          const name = `u${Math.floor(rand() * 1000)}`;
          await client.collection('stock').update(id, { name });
          if (model.has(id)) model.get(id).name = name;
        } else if (r < 0.9) {
          const delta = 1 + Math.floor(rand() * 5);
          await client.collection('stock').update(id, { 'quantity+': delta });
          if (model.has(id)) model.get(id).quantity += delta;
        } else {
          await client.collection('stock').delete(id);
          model.delete(id);
        }
        uncertain.delete(id);
      }
    };

    try {
      let next = 0;
      while (next < opsPerSeed) {
        const batch = [];
        let killed = false;
        for (let i = 0; i < inFlight && next < opsPerSeed; i++, next++) {
          if (killAt.has(next) && !killed) {
            // Kill this server while the batch is on the wire: its writes become uncertain.
            const victim = server.process;
            killed = true;
            batch.push(new Promise((r) => setTimeout(r, Math.floor(rand() * 3))).then(() => victim.kill('SIGKILL')));
          }
          batch.push(runOp(pb).catch(() => {}));
        }
        await Promise.all(batch);
        if (killed) {
          await server.exited;
          server = await startServer({ dataDir, schemaFile });
          pb = killTolerantClient(server.url);
          // Writes cut off by the kill: adopt whatever the server kept for those records.
          for (const id of uncertain) {
            try {
              const r = await pb.collection('stock').getOne(id);
              model.set(id, { name: r.name, quantity: r.quantity });
            } catch (e) {
              assert.equal(e.status, 404);
              model.delete(id);
            }
          }
          uncertain.clear();
        }
      }
      const stored = await pb.collection('stock').getFullList({ sort: 'id' });
      const got = Object.fromEntries(stored.map((r) => [r.id, { name: r.name, quantity: r.quantity }]));
      const want = Object.fromEntries([...model.entries()].sort(([a], [b]) => (a < b ? -1 : 1)));
      assert.deepEqual(got, want);
    } finally {
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
