// The access rules that keep one business out of another's data, as a table of attempts by a guest, an outsider
// (signed in, no business), an employee of business A, the owner of A and the owner of business B, through
// lists, views, creates, updates, deletes and filters, with the official SDK against the real server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, signUp, setUpBusiness, addEmployee, newId } from './harness.mjs';

const ACTORS = ['guest', 'outsider', 'employee', 'owner', 'otherOwner'];
let server;
const pb = {}; // actor -> SDK client
const w = {}; // the world: ids

// The value of a call, or the HTTP status of its failure.
async function attempt(fn) {
  try {
    return (await fn()) ?? 'ok';
  } catch (e) {
    if (e?.status === undefined) throw e;
    return e.status;
  }
}

// Runs one row of the table for every actor and reports every cell that differs at once.
async function row(name, fn, expected) {
  const actual = {};
  for (const actor of ACTORS) {
    if (!(actor in expected)) continue;
    actual[actor] = await attempt(() => fn(pb[actor], actor));
  }
  assert.deepEqual(actual, expected, name);
}

const ids = (records) => records.map((r) => r.id).sort();
const sorted = (...xs) => [...xs].sort();

before(async () => {
  server = await startServer();
  pb.guest = server.client();
  pb.owner = await signUp(server, 'awa@example.com');
  Object.assign(w, { A: await setUpBusiness(pb.owner, 'Boutique Awa') });
  pb.otherOwner = await signUp(server, 'bakary@example.com');
  w.B = await setUpBusiness(pb.otherOwner, 'Quincaillerie Bakary');
  pb.outsider = await signUp(server, 'oscar@example.com');

  w.ownerId = pb.owner.authStore.record.id;
  w.otherOwnerId = pb.otherOwner.authStore.record.id;
  w.outsiderId = pb.outsider.authStore.record.id;

  const employee = await addEmployee(server, pb.owner, w.A, 'employee+2250700000001@staff.quillo.test', {
    name: 'Koffi',
    phoneNumber: '0700000001',
    pinChar: 'a',
  });
  w.employeeId = employee.id;
  pb.employee = employee.pb;

  // Business A was migrated from the earlier store: it keeps its legacy id, and some records still carry it.
  w.legacyA = '-Olegacyawa';
  server.sql('UPDATE businesses SET oldId = :old WHERE id = :id', { ':old': w.legacyA, ':id': w.A.business.id });

  w.stockA = (await pb.owner.collection('stock').create({ businessId: w.A.business.id, workspaceId: w.A.workspace.id, itemName: 'Savon' })).id;
  w.stockLegacy = newId();
  w.stockLegacy2 = newId();
  for (const id of [w.stockLegacy, w.stockLegacy2]) {
    server.sql(
      "INSERT INTO stock (id, created, updated, businessId, workspaceId, itemName) VALUES (:id, '2024-01-01 00:00:00.000Z', '2024-01-01 00:00:00.000Z', :b, :w, 'Riz')",
      { ':id': id, ':b': w.legacyA, ':w': w.A.workspace.id },
    );
  }
  w.stockB = (await pb.otherOwner.collection('stock').create({ businessId: w.B.business.id, workspaceId: w.B.workspace.id, itemName: 'Clous' })).id;
});

after(async () => {
  await server?.stop();
});

test('business records: lists, views and filters show only the caller\'s business, legacy id included', async () => {
  await row('list stock', async (c) => ids(await c.collection('stock').getFullList()), {
    guest: [],
    outsider: [],
    employee: sorted(w.stockA, w.stockLegacy, w.stockLegacy2),
    owner: sorted(w.stockA, w.stockLegacy, w.stockLegacy2),
    otherOwner: [w.stockB],
  });
  await row(
    'filter on the other business',
    async (c) => ids(await c.collection('stock').getFullList({ filter: c.filter('businessId = {:b}', { b: w.B.business.id }) })),
    { guest: [], outsider: [], employee: [], owner: [], otherOwner: [w.stockB] },
  );
  await row(
    'filter that tries to widen the rule',
    async (c) => ids(await c.collection('stock').getFullList({ filter: 'businessId != "" || id != ""' })),
    { guest: [], outsider: [], employee: sorted(w.stockA, w.stockLegacy, w.stockLegacy2), otherOwner: [w.stockB] },
  );
  await row('view a record of A', async (c) => (await c.collection('stock').getOne(w.stockA)).itemName, {
    guest: 404,
    outsider: 404,
    employee: 'Savon',
    owner: 'Savon',
    otherOwner: 404,
  });
  await row('view a record with A\'s legacy id', async (c) => (await c.collection('stock').getOne(w.stockLegacy)).itemName, {
    guest: 404,
    outsider: 404,
    employee: 'Riz',
    owner: 'Riz',
    otherOwner: 404,
  });
  await row(
    'total counts follow the rule',
    async (c) => (await c.collection('stock').getList(1, 1)).totalItems,
    { guest: 0, outsider: 0, employee: 3, owner: 3, otherOwner: 1 },
  );
});

test('business records: creates and updates stay inside the caller\'s business; no hard delete', async () => {
  const create = (business) => async (c) => {
    await c.collection('stock').create({ businessId: business(), workspaceId: w.A.workspace.id, itemName: 'Huile' });
  };
  await row('create in A', create(() => w.A.business.id), { guest: 400, outsider: 400, employee: 'ok', owner: 'ok', otherOwner: 400 });
  await row('create under A\'s legacy id', create(() => w.legacyA), { guest: 400, outsider: 400, employee: 'ok', owner: 'ok', otherOwner: 400 });
  await row('create with no business', create(() => ''), { guest: 400, outsider: 400, employee: 400, owner: 400, otherOwner: 400 });
  await row(
    'update a record of A',
    async (c, actor) => (await c.collection('stock').update(w.stockA, { itemName: `Savon (${actor})` })).itemName,
    { guest: 404, outsider: 404, employee: 'Savon (employee)', owner: 'Savon (owner)', otherOwner: 404 },
  );
  await row('move a record of A into B', (c) => c.collection('stock').update(w.stockA, { businessId: w.B.business.id }), {
    guest: 404,
    outsider: 404,
    employee: 400,
    owner: 400,
    otherOwner: 404,
  });
  await row('move a record of B into A', (c) => c.collection('stock').update(w.stockB, { businessId: w.A.business.id }), {
    employee: 404,
    owner: 404,
  });
  await row(
    'file a legacy record under the current id',
    async (c) => (await c.collection('stock').update(w.stockLegacy2, { businessId: w.A.business.id })).businessId,
    { guest: 404, outsider: 404, otherOwner: 404, employee: w.A.business.id },
  );
  await row('hard delete', (c) => c.collection('stock').delete(w.stockA), {
    guest: 403,
    outsider: 403,
    employee: 403,
    owner: 403,
    otherOwner: 403,
  });
  assert.equal((await pb.owner.collection('stock').getOne(w.stockB).catch((e) => e.status)), 404);
  assert.equal((await pb.otherOwner.collection('stock').getOne(w.stockB)).businessId, w.B.business.id);
});

test('users: who reads whom, and which fields', async () => {
  await row('list users', async (c) => ids(await c.collection('users').getFullList()), {
    guest: [],
    outsider: [w.outsiderId],
    employee: [w.employeeId],
    owner: sorted(w.ownerId, w.employeeId),
    otherOwner: [w.otherOwnerId],
  });
  await row('view the employee', async (c) => {
    const r = await c.collection('users').getOne(w.employeeId);
    return { email: r.email ?? null, pinHash: r.pinHash ?? null, password: r.password ?? null };
  }, {
    guest: 404,
    outsider: 404,
    employee: { email: 'employee+2250700000001@staff.quillo.test', pinHash: 'a'.repeat(64), password: null },
    owner: { email: 'employee+2250700000001@staff.quillo.test', pinHash: null, password: null },
    otherOwner: 404,
  });
  await row('view the owner', async (c) => (await c.collection('users').getOne(w.ownerId)).email ?? null, {
    guest: 404,
    outsider: 404,
    employee: 404,
    owner: 'awa@example.com',
    otherOwner: 404,
  });
  await row(
    'filter users by phone number',
    async (c) => ids(await c.collection('users').getFullList({ filter: c.filter('phoneNumber = {:p}', { p: '0700000001' }) })),
    { guest: [], outsider: [], employee: [w.employeeId], owner: [w.employeeId], otherOwner: [] },
  );
});

test('users: nobody moves into a business or workspace they do not own', async () => {
  const self = (fields) => (c, actor) => {
    const id = { outsider: w.outsiderId, employee: w.employeeId, owner: w.ownerId, otherOwner: w.otherOwnerId }[actor];
    return c.collection('users').update(id, fields).then((r) => r.businessId);
  };
  await row('set own business to B', async (c, actor) => self({ businessId: w.B.business.id })(c, actor), {
    outsider: 400,
    employee: 400,
    owner: 400,
  });
  await row('set own business to A', async (c, actor) => self({ businessId: w.A.business.id })(c, actor), {
    outsider: 400,
    employee: w.A.business.id,
    owner: w.A.business.id,
    otherOwner: 400,
  });
  await row('set own workspace to B\'s', async (c, actor) => self({ assignedWorkspaceId: w.B.workspace.id })(c, actor), {
    outsider: 400,
    employee: 400,
    owner: 400,
  });
  await row('set own workspace to A\'s', async (c, actor) => self({ assignedWorkspaceId: w.A.workspace.id })(c, actor), {
    outsider: 400,
    employee: w.A.business.id,
    owner: w.A.business.id,
    otherOwner: 400,
  });
  await row('take the admin role', async (c, actor) => self({ role: 'admin' })(c, actor), {
    outsider: '',
    employee: 400,
    owner: w.A.business.id,
  });
  await row('mark oneself verified', async (c, actor) => self({ verified: true })(c, actor), {
    outsider: 400,
    employee: 400,
    owner: 400,
  });
  await row('change one\'s legacy id', async (c, actor) => self({ oldId: '-Ostolen' })(c, actor), {
    outsider: 400,
    employee: 400,
    owner: 400,
  });
  await row('change one\'s e-mail directly', async (c, actor) => self({ email: `${actor}-new@example.com` })(c, actor), {
    outsider: 400,
    employee: 400,
  });
});

test('users: the owner creates and manages the employees of the business, and only them', async () => {
  const employeeBody = (overrides = {}) => ({
    email: `employee+22507${Math.floor(Math.random() * 1e8)}@staff.quillo.test`,
    password: 'motdepasse-1',
    passwordConfirm: 'motdepasse-1',
    role: 'employee',
    businessId: w.A.business.id,
    assignedWorkspaceId: w.A.workspace.id,
    ...overrides,
  });
  const create = (overrides) => async (c) => {
    const r = await c.collection('users').create(employeeBody(overrides()));
    return `${r.role}/${r.businessId === w.A.business.id ? 'A' : r.businessId || '-'}`;
  };
  await row('create an employee of A', create(() => ({})), {
    guest: 400,
    outsider: 400,
    employee: 400,
    owner: 'employee/A',
    otherOwner: 400,
  });
  await row('create an employee of A in B\'s workspace', create(() => ({ assignedWorkspaceId: w.B.workspace.id })), { owner: 400 });
  await row('create an employee of A without a workspace', create(() => ({ assignedWorkspaceId: '' })), { owner: 400 });
  await row('create an employee with a real address', create(() => ({ email: `quelqu-un${newId()}@example.com` })), { owner: 400 });
  await row('create an employee of B', create(() => ({ businessId: w.B.business.id, assignedWorkspaceId: w.B.workspace.id })), {
    owner: 400,
    otherOwner: 'employee/' + w.B.business.id,
  });
  await row('rename the employee', async (c) => (await c.collection('users').update(w.employeeId, { name: 'Koffi K.' })).name, {
    guest: 404,
    outsider: 404,
    owner: 'Koffi K.',
    otherOwner: 404,
  });
  await row('promote the employee', (c) => c.collection('users').update(w.employeeId, { role: 'admin' }), { owner: 400 });
  await row('move the employee to B', (c) => c.collection('users').update(w.employeeId, { businessId: w.B.business.id }), {
    owner: 400,
  });
  await row('set the employee\'s PIN', (c) => c.collection('users').update(w.employeeId, { pinHash: 'b'.repeat(64) }), { owner: 400 });
  await row('update another owner', (c) => c.collection('users').update(w.otherOwnerId, { name: 'X' }), { owner: 404, employee: 404 });
  // The owner may set an employee's password without the old one; the employee's old session ends.
  const employeeToken = pb.employee.authStore.token;
  await pb.owner.collection('users').update(w.employeeId, { password: 'nouveau-mdp-1', passwordConfirm: 'nouveau-mdp-1' });
  const stale = server.client();
  stale.authStore.save(employeeToken, null);
  assert.equal(await attempt(() => stale.collection('users').authRefresh()), 401);
  await pb.employee.collection('users').authWithPassword('0700000001', 'nouveau-mdp-1');
});

test('businesses: members read, the owner writes, the server keeps its own fields', async () => {
  await row('list businesses', async (c) => ids(await c.collection('businesses').getFullList()), {
    guest: [],
    outsider: [],
    employee: [w.A.business.id],
    owner: [w.A.business.id],
    otherOwner: [w.B.business.id],
  });
  await row('find A by its legacy id', async (c) => ids(await c.collection('businesses').getFullList({ filter: c.filter('oldId = {:o}', { o: w.legacyA }) })), {
    outsider: [],
    employee: [w.A.business.id],
    owner: [w.A.business.id],
    otherOwner: [],
  });
  await row('update A', async (c) => (await c.collection('businesses').update(w.A.business.id, { website: 'awa.ci' })).website, {
    guest: 404,
    outsider: 404,
    employee: 404,
    owner: 'awa.ci',
    otherOwner: 404,
  });
  const forged = await pb.owner.collection('businesses').update(w.A.business.id, {
    referralBalance: 1000,
    isVerified: true,
    ownerUid: w.otherOwnerId,
    oldId: '-Oautre',
    name: 'Boutique Awa & Fils',
  });
  assert.deepEqual(
    [forged.referralBalance, forged.isVerified, forged.ownerUid, forged.oldId, forged.name],
    [0, false, w.ownerId, w.legacyA, 'Boutique Awa & Fils'],
  );
  await row('delete A', (c) => c.collection('businesses').delete(w.A.business.id), { guest: 404, outsider: 404, employee: 404, otherOwner: 404 });
  await row('create a business', async (c, actor) => {
    const r = await c.collection('businesses').create({ name: `Nouvelle ${actor}`, ownerUid: c.authStore.record?.id ?? '', referralBalance: 500, isVerified: true });
    return [r.referralBalance, r.isVerified];
  }, { guest: 400, employee: 400, owner: 400, otherOwner: 400 });
  await row('create a business for someone else', (c) => c.collection('businesses').create({ name: 'X', ownerUid: w.ownerId }), { outsider: 400 });
  const mine = await pb.outsider.collection('businesses').create({ name: 'Chez Oscar', ownerUid: w.outsiderId, referralBalance: 500, isVerified: true, oldId: w.legacyA });
  assert.deepEqual([mine.referralBalance, mine.isVerified, mine.oldId], [0, false, '']);
  // The outsider now owns a business, and still cannot see A's records.
  assert.deepEqual(ids(await pb.outsider.collection('stock').getFullList()), []);
});

test('workspaces: members read, only the owner creates, updates and deletes', async () => {
  await row('list workspaces', async (c) => ids(await c.collection('workspaces').getFullList()), {
    guest: [],
    outsider: [],
    employee: [w.A.workspace.id],
    owner: [w.A.workspace.id],
    otherOwner: [w.B.workspace.id],
  });
  await row('create a workspace in A', async (c) => (await c.collection('workspaces').create({ name: 'Annexe', businessId: w.A.business.id })).businessId, {
    guest: 400,
    outsider: 400,
    employee: 400,
    owner: w.A.business.id,
    otherOwner: 400,
  });
  await row('rename A\'s workspace', async (c) => (await c.collection('workspaces').update(w.A.workspace.id, { name: 'Principal' })).name, {
    guest: 404,
    outsider: 404,
    employee: 404,
    owner: 'Principal',
    otherOwner: 404,
  });
  await row('move A\'s workspace to B', (c) => c.collection('workspaces').update(w.A.workspace.id, { businessId: w.B.business.id }), { owner: 400 });
  const extra = await pb.owner.collection('workspaces').create({ name: 'À fermer', businessId: w.A.business.id });
  await row('delete A\'s workspace', (c) => c.collection('workspaces').delete(extra.id).then(() => 'ok'), {
    outsider: 404,
    employee: 404,
    otherOwner: 404,
    owner: 'ok',
  });
});

test('devices: a user writes only their own device records', async () => {
  const device = newId();
  await row('register a device for oneself', async (c, actor) => {
    const id = actor === 'employee' ? device : newId();
    return (await c.collection('devices').create({ id, userId: c.authStore.record?.id ?? '', businessId: '', status: 'online' })).status;
  }, { guest: 400, outsider: 'online', employee: 'online', owner: 'online' });
  await row('register a device for someone else', (c) => c.collection('devices').create({ id: newId(), userId: w.employeeId, status: 'online' }), {
    guest: 400,
    outsider: 400,
    owner: 400,
  });
  await row('register a device in another business', (c) => c.collection('devices').create({ id: newId(), userId: c.authStore.record.id, businessId: w.B.business.id }), {
    employee: 400,
  });
  await row('update the employee\'s device', async (c) => (await c.collection('devices').update(device, { status: 'offline' })).status, {
    guest: 404,
    outsider: 404,
    owner: 404,
    employee: 'offline',
  });
  await row('hand the device to someone else', (c) => c.collection('devices').update(device, { userId: w.ownerId }), { employee: 400 });
  await row('list devices', async (c) => (await c.collection('devices').getFullList()).every((d) => d.userId === c.authStore.record?.id), {
    guest: true,
    outsider: true,
    employee: true,
    owner: true,
  });
});

test('appNotifications: each user reads what is aimed at them and only adds themselves to deletedBy', async () => {
  const n = { employee: newId(), businessA: newId(), everybody: newId(), businessB: newId(), ownerB: newId() };
  const rows = [
    [n.employee, w.employeeId, ''],
    [n.businessA, '', w.A.business.id],
    [n.everybody, '', ''],
    [n.businessB, '', w.B.business.id],
    [n.ownerB, w.otherOwnerId, w.B.business.id],
  ];
  for (const [id, userId, businessId] of rows) {
    server.sql(
      "INSERT INTO appNotifications (id, created, updated, userId, businessId, title) VALUES (:id, '2030-01-01 00:00:00.000Z', '2030-01-01 00:00:00.000Z', :u, :b, 'Info')",
      { ':id': id, ':u': userId, ':b': businessId },
    );
  }
  await row('list notifications', async (c) => ids(await c.collection('appNotifications').getFullList()), {
    guest: [],
    outsider: [n.everybody],
    employee: sorted(n.employee, n.businessA, n.everybody),
    owner: sorted(n.businessA, n.everybody),
    otherOwner: sorted(n.everybody, n.businessB, n.ownerB),
  });
  await row('delete for oneself (deletedBy+)', async (c) => (await c.collection('appNotifications').update(n.everybody, { 'deletedBy+': c.authStore.record.id })).deletedBy.length, {
    outsider: 1,
    employee: 2,
    owner: 3,
  });
  await row('add someone else to deletedBy', (c) => c.collection('appNotifications').update(n.everybody, { 'deletedBy+': w.otherOwnerId }), {
    employee: 400,
  });
  await row('remove others from deletedBy', (c) => c.collection('appNotifications').update(n.everybody, { deletedBy: [w.employeeId] }), {
    employee: 400,
  });
  await row('rewrite the title', (c) => c.collection('appNotifications').update(n.businessA, { title: 'Piratage' }), { employee: 400, owner: 400 });
  await row('touch another user\'s notification', (c) => c.collection('appNotifications').update(n.ownerB, { 'deletedBy+': c.authStore.record.id }), {
    employee: 404,
    owner: 404,
  });
  await row('post a notification', (c) => c.collection('appNotifications').create({ title: 'Spam' }), {
    guest: 403,
    outsider: 403,
    employee: 403,
    owner: 403,
  });
  await row('delete a notification', (c) => c.collection('appNotifications').delete(n.employee), { employee: 403 });
});

test('payout_requests: members ask for their own business; the server forces the status and checks the amount', async () => {
  server.sql('UPDATE businesses SET referralBalance = 50, isVerified = 0 WHERE id = :id', { ':id': w.A.business.id });
  server.sql('UPDATE businesses SET referralBalance = 50, isVerified = 1 WHERE id = :id', { ':id': w.B.business.id });
  const ask = (business, amount, user) => async (c) => {
    const r = await c.collection('payout_requests').create({
      businessId: business(),
      amount,
      userId: user ? user() : c.authStore.record?.id ?? '',
      userName: 'X',
      method: 'Mobile Money',
      status: 'paid',
      timestamp: new Date().toISOString(),
    });
    return r.status;
  };
  await row('unverified A: 12 is over the cap', ask(() => w.A.business.id, 12), { owner: 400 });
  await row('unverified A: under the minimum', ask(() => w.A.business.id, 4.5), { owner: 400 });
  await row('unverified A: 6 passes, status forced', ask(() => w.A.business.id, 6), {
    guest: 400,
    outsider: 400,
    otherOwner: 400,
    owner: 'pending',
  });
  await row('unverified A: 5 more makes 11 this month', ask(() => w.A.business.id, 5), { employee: 400, owner: 400 });
  await row('unverified A: 4 more is under the minimum', ask(() => w.A.business.id, 4), { employee: 400 });
  await row('as someone else', ask(() => w.A.business.id, 5, () => w.ownerId), { employee: 400 });
  await row('under A\'s legacy id', ask(() => w.legacyA, 5), { owner: 400 });
  await row('verified B: above the balance', ask(() => w.B.business.id, 60), { otherOwner: 400 });
  await row('verified B: 20 of 50', ask(() => w.B.business.id, 20), { otherOwner: 'pending', owner: 400, employee: 400 });
  await row('verified B: 25 more, still within the balance', ask(() => w.B.business.id, 25), { otherOwner: 'pending' });
  await row('list payout requests', async (c) => (await c.collection('payout_requests').getFullList()).map((r) => r.amount).sort((a, b) => a - b), {
    guest: [],
    outsider: [],
    employee: [6],
    owner: [6],
    otherOwner: [20, 25],
  });
});

test('promotions and aiFeedback', async () => {
  server.sql(
    "INSERT INTO promotions (id, created, updated, title, code) VALUES (:id, '2030-01-01 00:00:00.000Z', '2030-01-01 00:00:00.000Z', 'Promo', 'BIENVENUE')",
    { ':id': newId() },
  );
  await row('read promotions', async (c) => (await c.collection('promotions').getFullList()).length, {
    guest: 0,
    outsider: 1,
    employee: 1,
    owner: 1,
  });
  await row('create a promotion', (c) => c.collection('promotions').create({ title: 'X' }), { owner: 403, employee: 403 });
  await row('send AI feedback', (c) => c.collection('aiFeedback').create({ businessId: w.A.business.id, actorUid: c.authStore.record?.id ?? '', rating: 5 }).then(() => 'ok'), {
    guest: 400,
    outsider: 400,
    employee: 'ok',
    owner: 'ok',
    otherOwner: 400,
  });
  await row('send AI feedback as someone else', (c) => c.collection('aiFeedback').create({ businessId: w.A.business.id, actorUid: w.ownerId }), { employee: 400 });
  await row('read AI feedback', (c) => c.collection('aiFeedback').getList(), { owner: 403, employee: 403 });
});

test('the legacy repair of a migrated owner still works', async () => {
  // A migrated owner: the user carries a legacy id and no business; the business names its owner by that id.
  const legacy = await signUp(server, 'ancien@example.com');
  const uid = legacy.authStore.record.id;
  server.sql("UPDATE users SET oldId = '-Oancienuser', role = 'user', businessId = 'N/A' WHERE id = :id", { ':id': uid });
  const businessId = newId();
  const workspaceId = newId();
  server.sql(
    "INSERT INTO businesses (id, created, updated, name, ownerUid, oldId) VALUES (:id, '2024-01-01 00:00:00.000Z', '2024-01-01 00:00:00.000Z', 'Ancienne boutique', '-Oancienuser', '-Oancienbiz')",
    { ':id': businessId },
  );
  server.sql(
    "INSERT INTO workspaces (id, created, updated, name, businessId, oldId) VALUES (:id, '2024-01-01 00:00:00.000Z', '2024-01-01 00:00:00.000Z', 'Ancienne boutique', :b, '-Oancienws')",
    { ':id': workspaceId, ':b': businessId },
  );
  // The interface's repair: find the business by owner, then its first workspace, then write the user once.
  const found = await legacy.collection('businesses').getFirstListItem(
    legacy.filter('ownerUid = {:old} || ownerUid = {:uid} || oldId = {:old}', { old: '-Oancienuser', uid }),
  );
  assert.equal(found.id, businessId);
  const ws = await legacy.collection('workspaces').getFirstListItem(legacy.filter('businessId = {:b}', { b: businessId }));
  const repaired = await legacy.collection('users').update(uid, {
    businessId,
    assignedWorkspaceId: ws.id,
    role: 'admin',
    onboardingCompleted: true,
  });
  assert.deepEqual([repaired.businessId, repaired.assignedWorkspaceId, repaired.role], [businessId, workspaceId, 'admin']);
  // Others still cannot claim it.
  assert.equal(await attempt(() => pb.outsider.collection('businesses').getOne(businessId)), 404);
  assert.equal(await attempt(() => pb.outsider.collection('users').update(w.outsiderId, { businessId })), 400);
});
