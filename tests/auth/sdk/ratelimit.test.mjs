// Failed sign-ins are limited per identity (5 in 15 minutes) and per client address (20 in 15 minutes); the
// next attempt answers 429 "Too Many Requests." without looking at the password.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, outcome } from './harness.mjs';

async function withServer(fn) {
  const server = await startServer();
  try {
    await fn(server);
  } finally {
    await server.stop();
  }
}

async function createUser(server, email, password = 'motdepasse-1') {
  await server.client().collection('users').create({ email, password, passwordConfirm: password });
}

test('five failures for one identity block it, even with the right password; others are not affected', async () => {
  await withServer(async (server) => {
    await createUser(server, 'cible@example.com');
    await createUser(server, 'voisin@example.com');
    const attempts = [];
    for (let i = 0; i < 5; i++) {
      attempts.push(await outcome(server.client().collection('users').authWithPassword('cible@example.com', `faux-${i}-mdp`)));
    }
    assert.deepEqual(attempts, [400, 400, 400, 400, 400]);
    const pb = server.client();
    const blocked = await pb.collection('users').authWithPassword('cible@example.com', 'motdepasse-1').then(
      () => null,
      (e) => e,
    );
    assert.equal(blocked?.status, 429);
    assert.equal(blocked.response.message, 'Too Many Requests.');
    assert.equal(await outcome(pb.collection('users').authWithPassword('CIBLE@example.com', 'motdepasse-1')), 429);
    assert.equal(await outcome(pb.collection('users').authWithPassword('voisin@example.com', 'motdepasse-1')), 'ok');
  });
});

test('a success clears the identity count before the limit', async () => {
  await withServer(async (server) => {
    await createUser(server, 'distrait@example.com');
    const results = [];
    for (const password of ['faux-1-mdp', 'faux-2-mdp', 'faux-3-mdp', 'faux-4-mdp', 'motdepasse-1', 'faux-5-mdp', 'faux-6-mdp', 'motdepasse-1']) {
      results.push(await outcome(server.client().collection('users').authWithPassword('distrait@example.com', password)));
    }
    assert.deepEqual(results, [400, 400, 400, 400, 'ok', 400, 400, 'ok']);
  });
});

test('twenty failures from one address block every identity from it', async () => {
  await withServer(async (server) => {
    await createUser(server, 'legitime@example.com');
    const results = [];
    for (let i = 0; i < 20; i++) {
      results.push(await outcome(server.client().collection('users').authWithPassword(`essai${i}@example.com`, 'motdepasse-1')));
    }
    assert.deepEqual(results, Array(20).fill(400));
    assert.equal(await outcome(server.client().collection('users').authWithPassword('legitime@example.com', 'motdepasse-1')), 429);
    assert.equal(await outcome(server.client().collection('users').authWithPassword('+225 01', 'x')), 429);
  });
});
