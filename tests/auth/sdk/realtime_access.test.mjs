// Realtime events follow the same access rules as lists and views: each subscriber receives the changes of
// its own business only, and user records without the fields it may not see.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, signUp, setUpBusiness, addEmployee } from './harness.mjs';

let server;
const pb = {};
const w = {};
const ACTORS = ['outsider', 'employee', 'owner', 'otherOwner'];

// Collects the events a client receives, in order, and waits for one that matches.
class Inbox {
  constructor() {
    this.events = [];
    this.waiters = [];
  }
  push(topic, e) {
    this.events.push({ topic, action: e.action, record: e.record });
    for (const waiter of [...this.waiters]) {
      if (waiter.predicate(e.record)) {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    }
  }
  until(predicate) {
    if (this.events.some((e) => predicate(e.record))) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ predicate, resolve }));
  }
}

before(async () => {
  server = await startServer();
  pb.owner = await signUp(server, 'awa.rt@example.com');
  w.A = await setUpBusiness(pb.owner, 'Boutique Awa');
  pb.otherOwner = await signUp(server, 'bakary.rt@example.com');
  w.B = await setUpBusiness(pb.otherOwner, 'Quincaillerie Bakary');
  pb.outsider = await signUp(server, 'oscar.rt@example.com');
  const employee = await addEmployee(server, pb.owner, w.A, 'employee+2250700000009@staff.quillo.test', { pinChar: 'c' });
  w.employeeId = employee.id;
  pb.employee = employee.pb;
});

after(async () => {
  for (const c of Object.values(pb)) await c.realtime.unsubscribe().catch(() => {});
  await server?.stop();
});

test('events reach only the members of the record\'s business, and users only those who may see them', async () => {
  const inbox = {};
  for (const actor of ACTORS) {
    inbox[actor] = new Inbox();
    const c = pb[actor];
    await c.collection('stock').subscribe('*', (e) => inbox[actor].push('stock/*', e));
    await c.collection('businesses').subscribe(w.A.business.id, (e) => inbox[actor].push('businesses/A', e));
    await c.collection('users').subscribe('*', (e) => inbox[actor].push('users/*', e));
  }
  const stockA = await pb.owner.collection('stock').create({ businessId: w.A.business.id, workspaceId: w.A.workspace.id, itemName: 'Savon' });
  const stockB = await pb.otherOwner.collection('stock').create({ businessId: w.B.business.id, workspaceId: w.B.workspace.id, itemName: 'Clous' });
  await pb.employee.collection('stock').update(stockA.id, { itemName: 'Savon noir' });
  await pb.owner.collection('businesses').update(w.A.business.id, { website: 'awa.ci' });
  await pb.owner.collection('users').update(w.employeeId, { name: 'Koffi' });
  // Each subscriber's last event: a change to its own user record, which it always sees. Events of one stream
  // arrive in commit order, so once it is in, every earlier event that was due is in too.
  for (const actor of ACTORS) {
    await pb[actor].collection('users').update(pb[actor].authStore.record.id, { name: `fin-${actor}` });
  }
  for (const actor of ACTORS) {
    const id = pb[actor].authStore.record.id;
    await inbox[actor].until((r) => r.id === id && r.name === `fin-${actor}`);
  }

  const summary = (actor) =>
    inbox[actor].events
      .filter((e) => !String(e.record.name ?? '').startsWith('fin-'))
      .map((e) => `${e.topic} ${e.action} ${e.record.id}`);
  assert.deepEqual(
    Object.fromEntries(ACTORS.map((a) => [a, summary(a)])),
    {
      outsider: [],
      employee: [
        `stock/* create ${stockA.id}`,
        `stock/* update ${stockA.id}`,
        `businesses/A update ${w.A.business.id}`,
        `users/* update ${w.employeeId}`,
      ],
      owner: [
        `stock/* create ${stockA.id}`,
        `stock/* update ${stockA.id}`,
        `businesses/A update ${w.A.business.id}`,
        `users/* update ${w.employeeId}`,
      ],
      otherOwner: [`stock/* create ${stockB.id}`],
    },
  );
  // The owner sees the employee's sentinel too, but not the fields kept for the employee alone.
  const employeeForOwner = inbox.owner.events.find((e) => e.topic === 'users/*' && e.record.id === w.employeeId);
  const employeeForSelf = inbox.employee.events.find((e) => e.topic === 'users/*' && e.record.id === w.employeeId);
  assert.equal(employeeForOwner.record.email, 'employee+2250700000009@staff.quillo.test');
  assert.equal(employeeForOwner.record.pinHash, undefined);
  assert.equal(employeeForSelf.record.pinHash, 'c'.repeat(64));
  for (const e of [...inbox.owner.events, ...inbox.employee.events]) {
    assert.equal(e.record.password, undefined);
    assert.equal(e.record.tokenKey, undefined);
  }
  // The others never heard of the employee's record at all.
  for (const actor of ['outsider', 'otherOwner']) {
    assert.ok(inbox[actor].events.every((e) => e.record.id !== w.employeeId), actor);
  }
});
