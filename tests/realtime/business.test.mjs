// Realtime and the business boundary, with the server's own access rules: events of one business's records
// reach its members only, never a member of another business, a user without a business or a guest, whatever
// topic they subscribe to. And when a user's membership changes, their stream is renewed so that the events
// follow the new membership.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { serverForFile, signUp, setUpBusiness, Inbox, newId } from './harness.mjs';

const ctx = serverForFile();

test('task events of a business reach its owner only: not another owner, a user without a business or a guest', async (t) => {
  if (!ctx.auth) return t.skip('the server has no users auth routes in this build');
  const alice = await signUp(ctx.server, `alice.${newId()}@example.com`);
  const bob = await signUp(ctx.server, `bob.${newId()}@example.com`);
  const carol = await signUp(ctx.server, `carol.${newId()}@example.com`);
  const guest = ctx.server.client();
  const a = await setUpBusiness(alice, 'Boutique Alice');
  const b = await setUpBusiness(bob, 'Boutique Bob');

  const taskA = newId();
  const subscribers = { alice, bob, carol, guest };
  const inboxes = {};
  for (const [name, pb] of Object.entries(subscribers)) {
    inboxes[name] = new Inbox();
    for (const [coll, topic] of [
      ['tasks', '*'],
      ['tasks', taskA],
      ['businesses', '*'],
      ['businesses', a.business.id],
      ['notes', '*'],
    ]) {
      await pb.collection(coll).subscribe(topic, inboxes[name].listener(`${coll}/${topic === taskA ? 'A' : topic === a.business.id ? 'A' : topic}`));
    }
  }

  await alice.collection('tasks').create({ id: taskA, title: 'Inventaire', businessId: a.business.id, workspaceId: a.workspace.id, status: 'todo' });
  await alice.collection('tasks').update(taskA, { status: 'done' });
  const taskB = await bob.collection('tasks').create({ id: newId(), title: 'Livraison', businessId: b.business.id, workspaceId: b.workspace.id, status: 'todo' });
  await alice.collection('businesses').update(a.business.id, { businessPhoneNumber: '+225 01 02 03 04' });
  const sentinel = await guest.collection('notes').create({ id: newId(), title: 'fin' });
  for (const inbox of Object.values(inboxes)) await inbox.until((e) => e.record.id === sentinel.id);

  const end = `notes/* create ${sentinel.id}`;
  assert.deepEqual(inboxes.alice.summary(), [
    `tasks/* create ${taskA}`,
    `tasks/A create ${taskA}`,
    `tasks/* update ${taskA}`,
    `tasks/A update ${taskA}`,
    `businesses/* update ${a.business.id}`,
    `businesses/A update ${a.business.id}`,
    end,
  ]);
  assert.deepEqual(inboxes.bob.summary(), [`tasks/* create ${taskB.id}`, end]);
  assert.deepEqual(inboxes.carol.summary(), [end]);
  assert.deepEqual(inboxes.guest.summary(), [end]);
});

test('a user who joins a business gets a renewed stream that carries that business\'s events', async (t) => {
  if (!ctx.auth) return t.skip('the server has no users auth routes in this build');
  const dave = await signUp(ctx.server, `dave.${newId()}@example.com`);
  const inbox = new Inbox();
  let connects = 0;
  await dave.realtime.subscribe('PB_CONNECT', () => connects++);
  await dave.collection('tasks').subscribe('*', inbox.listener('tasks/*'));
  const before = connects;
  const { business, workspace } = await setUpBusiness(dave, 'Boutique Dave');

  // The stream bound before the business existed is closed by the server and the library reconnects with its
  // current token. Events are not replayed across a reconnect, so create tasks until one arrives.
  let received = null;
  for (let attempt = 0; attempt < 50 && !received; attempt++) {
    const id = newId();
    await dave.collection('tasks').create({ id, title: `Tâche ${attempt}`, businessId: business.id, workspaceId: workspace.id });
    received = await Promise.race([inbox.until((e) => e.record.id === id), new Promise((r) => setTimeout(() => r(null), 200))]);
  }
  assert.ok(received, 'a task of the new business reached its owner');
  assert.ok(connects > before, 'the stream was renewed');
});
