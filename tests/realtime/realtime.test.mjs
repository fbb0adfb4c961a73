// Realtime against the real server through the official client library: the wire format of the stream, the
// subscription POST and its errors, which subscribers each create/update/delete reaches, options, identity
// binding, access rules on events, and cleanup when a client goes away.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { serverForFile, signUp, Inbox, newId, openStream, postSubscriptions } from './harness.mjs';

const ctx = serverForFile();

// Subscribes through the library and resolves once the subscription POST was answered.
async function subscribe(pb, inbox, collection, topic, options) {
  await pb.collection(collection).subscribe(topic, inbox.listener(`${collection}/${topic}`), options);
}

test('the stream starts with PB_CONNECT carrying the client id in id: and data, with the event-stream headers', async () => {
  const s = await openStream(ctx.server.url);
  try {
    assert.equal(s.res.status, 200);
    assert.equal(s.res.headers.get('content-type'), 'text/event-stream');
    assert.equal(s.res.headers.get('cache-control'), 'no-store');
    const first = await s.next();
    assert.match(first.id, /^[A-Za-z0-9]{40}$/);
    assert.equal(first.text, `id:${first.id}\nevent:PB_CONNECT\ndata:{"clientId":"${first.id}"}\n\n`);

    // Every event repeats the id; the event name is the subscription string exactly as sent.
    const topic = 'notes/*?options=%7B%22query%22%3A%7B%7D%7D';
    assert.equal((await postSubscriptions(ctx.server.url, { clientId: first.id, subscriptions: [topic] })).status, 204);
    const pb = ctx.server.client();
    const rec = await pb.collection('notes').create({ id: newId(), title: 'sur le fil' });
    const ev = await s.next();
    assert.equal(ev.id, first.id);
    assert.equal(ev.event, topic);
    const data = JSON.parse(ev.data);
    assert.equal(data.action, 'create');
    assert.equal(data.record.id, rec.id);
    assert.equal(data.record.title, 'sur le fil');
    assert.equal(data.record.collectionName, 'notes');
  } finally {
    s.close();
  }
});

test('subscription POST: validation, unknown client and success', async () => {
  const s = await openStream(ctx.server.url);
  const { id } = await s.next();
  try {
    const cases = [
      { name: 'no client id', body: { subscriptions: ['notes/*'] }, status: 400, field: 'clientId' },
      { name: 'client id too long', body: { clientId: 'x'.repeat(256) }, status: 400, field: 'clientId' },
      {
        name: 'too many topics',
        body: { clientId: id, subscriptions: Array.from({ length: 1001 }, (_, i) => `notes/${i}`) },
        status: 400,
        field: 'subscriptions',
      },
      { name: 'topic too long', body: { clientId: id, subscriptions: ['n'.repeat(2501)] }, status: 400, field: 'subscriptions' },
      {
        name: 'unknown client',
        body: { clientId: 'A'.repeat(40), subscriptions: ['notes/*'] },
        status: 404,
        message: 'Missing or invalid client id.',
      },
      { name: 'arbitrary topics are accepted', body: { clientId: id, subscriptions: ['PB_CONNECT', 'nothing/here', ''] }, status: 204 },
      { name: 'an empty set is accepted', body: { clientId: id, subscriptions: [] }, status: 204 },
      { name: 'a normal set', body: { clientId: id, subscriptions: ['notes/*', 'notes/abc'] }, status: 204 },
    ];
    for (const c of cases) {
      const r = await postSubscriptions(ctx.server.url, c.body);
      assert.equal(r.status, c.status, c.name);
      if (c.field) assert.ok(r.body.data[c.field], `${c.name}: field error on ${c.field}`);
      if (c.message) assert.equal(r.body.message, c.message, c.name);
    }
  } finally {
    s.close();
  }
});

test('create, update and delete reach the subscribers of the collection and of the record, and nobody else', async () => {
  const id1 = newId();
  const id2 = newId();
  const clients = {
    all: { topics: [['notes', '*']] },
    allById: { topics: [['pbc_rt_notes_01', '*']] },
    legacy: { topics: [['notes', null]] }, // realtime.subscribe("notes"): the whole collection
    one: { topics: [['notes', id1]] },
    other: { topics: [['notes', id2]] },
    both: { topics: [['notes', '*'], ['notes', id1]] },
    elsewhere: { topics: [['secrets', '*'], ['notes', id2]] },
  };
  for (const c of Object.values(clients)) {
    c.pb = ctx.server.client();
    c.inbox = new Inbox();
    for (const [coll, topic] of c.topics) {
      if (topic === null) await c.pb.realtime.subscribe(coll, (e) => c.inbox.listener(coll)(e));
      else await subscribe(c.pb, c.inbox, coll, topic);
    }
  }
  const writer = ctx.server.client();
  await writer.collection('notes').create({ id: id1, title: 'un' });
  await writer.collection('notes').update(id1, { title: 'deux' });
  await writer.collection('notes').delete(id1);
  // The sentinel: every client subscribed to it has received all earlier events once it arrives.
  await writer.collection('notes').create({ id: id2, title: 'fin' });

  const expected = {
    all: [`notes/* create ${id1}`, `notes/* update ${id1}`, `notes/* delete ${id1}`, `notes/* create ${id2}`],
    allById: [
      `pbc_rt_notes_01/* create ${id1}`,
      `pbc_rt_notes_01/* update ${id1}`,
      `pbc_rt_notes_01/* delete ${id1}`,
      `pbc_rt_notes_01/* create ${id2}`,
    ],
    legacy: [`notes create ${id1}`, `notes update ${id1}`, `notes delete ${id1}`, `notes create ${id2}`],
    one: [`notes/${id1} create ${id1}`, `notes/${id1} update ${id1}`, `notes/${id1} delete ${id1}`],
    other: [`notes/${id2} create ${id2}`],
    both: null, // checked below: one event per matching subscription
    elsewhere: [`notes/${id2} create ${id2}`],
  };
  for (const [name, c] of Object.entries(clients)) {
    const last = name === 'one' ? ['delete', id1] : ['create', id2];
    await c.inbox.until((e) => e.action === last[0] && e.record.id === last[1]);
    if (expected[name]) assert.deepEqual(c.inbox.summary(), expected[name], name);
  }
  const both = clients.both.inbox.summary();
  for (const action of ['create', 'update', 'delete']) {
    assert.ok(both.includes(`notes/* ${action} ${id1}`), `both: notes/* ${action}`);
    assert.ok(both.includes(`notes/${id1} ${action} ${id1}`), `both: notes/${id1} ${action}`);
  }
  assert.equal(both.length, 7);
  // The record in each event is the state after the change (for delete: as it was).
  const ev = clients.one.inbox.events;
  assert.deepEqual(
    ev.map((e) => e.record.title),
    ['un', 'deux', 'deux'],
  );
});

test('options: a filter narrows the events, fields shape the record, and events are named with the options', async () => {
  const pb = ctx.server.client();
  const filtered = new Inbox();
  const shaped = new Inbox();
  await pb.collection('notes').subscribe('*', filtered.listener('filtered'), { filter: 'title = "garder"' });
  await pb.collection('notes').subscribe('*', shaped.listener('shaped'), { fields: 'id,title' });
  const writer = ctx.server.client();
  const skipped = await writer.collection('notes').create({ id: newId(), title: 'ignorer', owner: 'x' });
  const kept = await writer.collection('notes').create({ id: newId(), title: 'garder', owner: 'x' });
  await filtered.until((e) => e.record.id === kept.id);
  assert.deepEqual(filtered.summary(), [`filtered create ${kept.id}`]);
  await shaped.until((e) => e.record.id === kept.id);
  assert.deepEqual(shaped.summary(), [`shaped create ${skipped.id}`, `shaped create ${kept.id}`]);
  assert.deepEqual(Object.keys(shaped.events[1].record).sort(), ['id', 'title']);
});

test('unsubscribing and closing: the server forgets the client', async () => {
  const s = await openStream(ctx.server.url);
  const { id } = await s.next();
  assert.equal((await postSubscriptions(ctx.server.url, { clientId: id, subscriptions: ['notes/*'] })).status, 204);
  s.close();
  // The server notices the hang-up on its own; poll until the id is gone.
  for (;;) {
    const r = await postSubscriptions(ctx.server.url, { clientId: id, subscriptions: ['notes/*'] });
    if (r.status === 404) break;
    assert.equal(r.status, 204);
    await new Promise((r) => setTimeout(r, 20));
  }

  // Through the library: unsubscribing from everything closes the stream, and its client id stops working.
  const pb = ctx.server.client();
  const inbox = new Inbox();
  await subscribe(pb, inbox, 'notes', '*');
  const clientId = pb.realtime.clientId;
  assert.match(clientId, /^[A-Za-z0-9]{40}$/);
  await pb.realtime.unsubscribe();
  for (;;) {
    const r = await postSubscriptions(ctx.server.url, { clientId, subscriptions: [] });
    if (r.status === 404) break;
    await new Promise((r) => setTimeout(r, 20));
  }
});

test('identity binding: guest to user and same user are allowed, any other change is refused', async (t) => {
  if (!ctx.auth) return t.skip('the server has no users auth routes in this build');
  const alice = await signUp(ctx.server, `alice.${newId()}@example.com`);
  const bob = await signUp(ctx.server, `bob.${newId()}@example.com`);
  const cases = [
    { name: 'guest then guest', steps: [null, null], statuses: [204, 204] },
    { name: 'guest then user', steps: [null, alice], statuses: [204, 204] },
    { name: 'user then same user', steps: [alice, alice], statuses: [204, 204] },
    { name: 'user then guest', steps: [alice, null], statuses: [204, 403] },
    { name: 'user then other user', steps: [alice, bob], statuses: [204, 403] },
  ];
  for (const c of cases) {
    const s = await openStream(ctx.server.url);
    const { id } = await s.next();
    try {
      for (let i = 0; i < c.steps.length; i++) {
        const token = c.steps[i]?.authStore.token;
        const r = await postSubscriptions(ctx.server.url, { clientId: id, subscriptions: ['notes/*'] }, token);
        assert.equal(r.status, c.statuses[i], `${c.name}, step ${i + 1}`);
        if (r.status === 403) assert.equal(r.body.message, "The current and the previous request authorization don't match.");
      }
    } finally {
      s.close();
    }
  }
});

test('events follow the collection rule for each subscriber: the owner sees theirs, others and guests do not', async (t) => {
  if (!ctx.auth) return t.skip('the server has no users auth routes in this build');
  const alice = await signUp(ctx.server, `alice.${newId()}@example.com`);
  const bob = await signUp(ctx.server, `bob.${newId()}@example.com`);
  const guest = ctx.server.client();
  const inboxes = { alice: new Inbox(), bob: new Inbox(), guest: new Inbox() };
  const secretOfAlice = newId();
  for (const [name, pb] of Object.entries({ alice, bob, guest })) {
    await subscribe(pb, inboxes[name], 'secrets', '*');
    await subscribe(pb, inboxes[name], 'secrets', secretOfAlice); // the view rule applies to id topics too
    await subscribe(pb, inboxes[name], 'notes', '*'); // the sentinel's channel
  }
  const aliceId = alice.authStore.record.id;
  const bobId = bob.authStore.record.id;
  await guest.collection('secrets').create({ id: secretOfAlice, title: 'a', owner: aliceId });
  const secretOfBob = await guest.collection('secrets').create({ id: newId(), title: 'b', owner: bobId });
  await guest.collection('secrets').update(secretOfAlice, { title: 'a2' });
  const sentinel = await guest.collection('notes').create({ id: newId(), title: 'fin' });
  for (const inbox of Object.values(inboxes)) await inbox.until((e) => e.record.id === sentinel.id);
  assert.deepEqual(inboxes.alice.summary(), [
    `secrets/* create ${secretOfAlice}`,
    `secrets/${secretOfAlice} create ${secretOfAlice}`,
    `secrets/* update ${secretOfAlice}`,
    `secrets/${secretOfAlice} update ${secretOfAlice}`,
    `notes/* create ${sentinel.id}`,
  ]);
  assert.deepEqual(inboxes.bob.summary(), [`secrets/* create ${secretOfBob.id}`, `notes/* create ${sentinel.id}`]);
  assert.deepEqual(inboxes.guest.summary(), [`notes/* create ${sentinel.id}`]);
});

test('users: a user\'s record reaches only those its rule lets see it, without its hidden fields', async (t) => {
  if (!ctx.auth) return t.skip('the server has no users auth routes in this build');
  const alice = await signUp(ctx.server, `alice.${newId()}@example.com`);
  const bob = await signUp(ctx.server, `bob.${newId()}@example.com`);
  const aliceId = alice.authStore.record.id;
  const inboxes = { alice: new Inbox(), bob: new Inbox() };
  for (const [name, pb] of Object.entries({ alice, bob })) {
    await subscribe(pb, inboxes[name], 'users', '*');
    await subscribe(pb, inboxes[name], 'users', aliceId);
    await subscribe(pb, inboxes[name], 'notes', '*');
  }
  await alice.collection('users').update(aliceId, { name: 'Alice A.' });
  const sentinel = await alice.collection('notes').create({ id: newId(), title: 'fin' });
  for (const inbox of Object.values(inboxes)) await inbox.until((e) => e.record.id === sentinel.id);
  assert.deepEqual(inboxes.alice.summary(), [
    `users/* update ${aliceId}`,
    `users/${aliceId} update ${aliceId}`,
    `notes/* create ${sentinel.id}`,
  ]);
  assert.equal(inboxes.alice.events[0].record.name, 'Alice A.');
  for (const e of inboxes.alice.events.slice(0, 2)) {
    assert.equal(e.record.password, undefined);
    assert.equal(e.record.tokenKey, undefined);
  }
  assert.deepEqual(inboxes.bob.summary(), [`notes/* create ${sentinel.id}`]);
});

test('a subscriber that stops reading is disconnected once too far behind, and the others get every event', async () => {
  // A raw connection that reads the greeting, then leaves everything else unread in the kernel buffers.
  const { url } = ctx.server;
  const { port } = new URL(url);
  const net = await import('node:net');
  const socket = net.connect(Number(port), '127.0.0.1');
  socket.write('GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n');
  const clientId = await new Promise((resolve) => {
    let text = '';
    const onData = (d) => {
      text += d;
      const m = text.match(/\nid:([A-Za-z0-9]{40})\n/);
      if (m) {
        socket.off('data', onData);
        socket.pause();
        resolve(m[1]);
      }
    };
    socket.on('data', onData);
  });
  let closed = false;
  socket.on('close', () => (closed = true));
  socket.on('error', () => {});
  assert.equal((await postSubscriptions(url, { clientId, subscriptions: ['notes/*'] })).status, 204);

  const reader = ctx.server.client();
  const inbox = new Inbox();
  await subscribe(reader, inbox, 'notes', '*');
  const writer = ctx.server.client();
  const big = 'x'.repeat(200_000);
  const ids = [];
  for (let i = 0; i < 100; i++) {
    const rec = await writer.collection('notes').create({ id: newId(), title: big });
    ids.push(rec.id);
  }
  await inbox.until((e) => e.record.id === ids[ids.length - 1]);
  assert.deepEqual(
    inbox.events.map((e) => e.record.id),
    ids,
  );
  // 20 MB of events cannot sit unread in the socket buffers and the 4 MiB queue: the server dropped the
  // client, so its id is unknown now.
  const r = await postSubscriptions(url, { clientId, subscriptions: ['notes/*'] });
  assert.equal(r.status, 404);
  socket.destroy();
  assert.ok(closed || socket.destroyed);
});
