// The records API through the official SDK against the real server: paging as getFullList relies on it,
// ids, errors, filters on undeclared fields, modifiers, sorting and the protocol's shapes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openServer, countRequests, newId } from './server.mjs';

let ctx;
before(async () => {
  // `clients` without `isDeleted`: the initial download's fallback depends on the 400 this gives.
  ctx = await openServer((schema) => {
    const clients = schema.collections.find((c) => c.name === 'clients');
    clients.fields = clients.fields.filter((f) => f.name !== 'isDeleted');
    clients.indexes = clients.indexes.filter((i) => !i.fields.includes('isDeleted'));
  });
});
after(async () => ctx.close());

// Creates `n` records with at most 50 requests in flight.
async function createMany(collection, n, make) {
  let next = 0;
  const worker = async () => {
    while (next < n) {
      const i = next++;
      await ctx.pb.collection(collection).create(make(i));
    }
  };
  await Promise.all(Array.from({ length: 50 }, worker));
}

function listRequests(urls, collection) {
  return urls.filter((u) => u.startsWith('GET ') && u.includes(`/api/collections/${collection}/records?`));
}

async function statusOf(promise) {
  try {
    await promise;
    return 200;
  } catch (e) {
    return e.status;
  }
}

test('getFullList of 2,500 records makes three requests and returns them all', async () => {
  await createMany('tasks', 2500, (i) => ({ title: `t${i}`, businessId: 'b1' }));
  const urls = countRequests(ctx.pb);
  const all = await ctx.pb.collection('tasks').getFullList({ filter: ctx.pb.filter('businessId = {:b}', { b: 'b1' }) });
  ctx.pb.beforeSend = undefined;
  assert.equal(all.length, 2500);
  assert.equal(new Set(all.map((r) => r.id)).size, 2500);
  const pages = listRequests(urls, 'tasks');
  assert.equal(pages.length, 3);
  assert.match(pages[2], /page=3/);
});

test('getFullList of exactly 1,000 records makes two requests', async () => {
  await createMany('investments', 1000, (i) => ({ name: `i${i}`, initialAmount: i }));
  const urls = countRequests(ctx.pb);
  const all = await ctx.pb.collection('investments').getFullList();
  ctx.pb.beforeSend = undefined;
  assert.equal(all.length, 1000);
  assert.equal(listRequests(urls, 'investments').length, 2);
});

test('getFirstListItem without a match fails with 404', async () => {
  const err = await ctx.pb
    .collection('tasks')
    .getFirstListItem(ctx.pb.filter('title = {:t}', { t: 'no such title' }))
    .catch((e) => e);
  assert.equal(err.status, 404);
  const found = await ctx.pb.collection('tasks').getFirstListItem(ctx.pb.filter('title = {:t}', { t: 't7' }));
  assert.equal(found.title, 't7');
});

test('create keeps the given id; a duplicate id is a 400 with the field error', async () => {
  const id = newId();
  const created = await ctx.pb.collection('clients').create({ id, name: 'Awa', phoneNumber: '770000000' });
  assert.equal(created.id, id);
  assert.equal(created.collectionName, 'clients');
  const err = await ctx.pb.collection('clients').create({ id, name: 'Other' }).catch((e) => e);
  assert.equal(err.status, 400);
  assert.equal(err.message, 'Failed to create record.');
  assert.deepEqual(err.response.data, { id: { code: 'validation_not_unique', message: 'Value must be unique.' } });
  assert.equal((await ctx.pb.collection('clients').getOne(id)).name, 'Awa');
});

test('ids that are not 15 characters of [a-z0-9] are refused', async () => {
  const cases = [
    ['short', 'validation_min_text_constraint'],
    ['abcdefghijklmnop', 'validation_max_text_constraint'],
    ['ABCDEFGHIJKLMNO', 'validation_invalid_format'],
    ['abcdefghijklm-o', 'validation_invalid_format'],
  ];
  for (const [id, code] of cases) {
    const err = await ctx.pb.collection('clients').create({ id, name: 'x' }).catch((e) => e);
    assert.equal(err.status, 400, id);
    assert.equal(err.response.data.id.code, code, id);
  }
  const generated = await ctx.pb.collection('clients').create({ name: 'no id' });
  assert.match(generated.id, /^[a-z0-9]{15}$/);
});

test('update and delete of a missing id fail with 404; view too', async () => {
  const missing = newId();
  assert.equal(await statusOf(ctx.pb.collection('stock').update(missing, { name: 'x' })), 404);
  assert.equal(await statusOf(ctx.pb.collection('stock').delete(missing)), 404);
  assert.equal(await statusOf(ctx.pb.collection('stock').getOne(missing)), 404);
});

test('a filter or sort on a field the collection lacks is a 400', async () => {
  const cases = [
    ['clients', { filter: 'isDeleted = false' }, 400],
    ['stock', { filter: 'isDeleted = false' }, 200],
    ['clients', { filter: 'nosuchfield = "x"' }, 400],
    ['clients', { sort: '-nosuchfield' }, 400],
    ['clients', { filter: 'name = ' }, 400],
    ['clients', { filter: 'name = "Awa"', sort: '-created,name' }, 200],
  ];
  for (const [collection, options, status] of cases) {
    const got = await statusOf(ctx.pb.collection(collection).getList(1, 10, options));
    assert.equal(got, status, `${collection} ${JSON.stringify(options)}`);
  }
  const err = await ctx.pb.collection('clients').getFullList({ filter: 'isDeleted = false' }).catch((e) => e);
  assert.equal(err.message, 'Something went wrong while processing your request.');
});

test('deletedBy+ appends to the list, deletedBy- removes, duplicates are dropped', async () => {
  const n = await ctx.pb.collection('appNotifications').create({ title: 'Promo', deletedBy: ['u1'] });
  const steps = [
    [{ 'deletedBy+': 'u2' }, ['u1', 'u2']],
    [{ 'deletedBy+': ['u2', 'u3'] }, ['u1', 'u2', 'u3']],
    [{ 'deletedBy-': 'u1' }, ['u2', 'u3']],
    [{ '+deletedBy': 'u0' }, ['u0', 'u2', 'u3']],
    [{ deletedBy: [], 'deletedBy+': 'u9' }, ['u9']],
  ];
  for (const [body, expected] of steps) {
    const updated = await ctx.pb.collection('appNotifications').update(n.id, body);
    assert.deepEqual(updated.deletedBy, expected, JSON.stringify(body));
  }
  const stock = await ctx.pb.collection('stock').create({ quantity: 5 });
  assert.equal((await ctx.pb.collection('stock').update(stock.id, { 'quantity+': 3 })).quantity, 8);
  assert.equal((await ctx.pb.collection('stock').update(stock.id, { 'quantity-': 10 })).quantity, -2);
});

test('list paging, sorting and skipTotal', async () => {
  await createMany('profits', 75, (i) => ({ amount: i, date: `2024-01-${String((i % 28) + 1).padStart(2, '0')}` }));
  const cases = [
    [[2, 30, { sort: '-amount' }], { page: 2, perPage: 30, totalItems: 75, totalPages: 3, first: 44, count: 30 }],
    [[3, 30, { sort: 'amount' }], { page: 3, perPage: 30, totalItems: 75, totalPages: 3, first: 60, count: 15 }],
    [[1, 10, { sort: '+amount', skipTotal: true }], { page: 1, perPage: 10, totalItems: -1, totalPages: -1, first: 0, count: 10 }],
    [[1, 5000, { sort: 'amount' }], { page: 1, perPage: 1000, totalItems: 75, totalPages: 1, first: 0, count: 75 }],
    [[9, 30, {}], { page: 9, perPage: 30, totalItems: 75, totalPages: 3, first: undefined, count: 0 }],
    [[1, 30, { filter: 'amount >= 70', sort: '-amount' }], { page: 1, perPage: 30, totalItems: 5, totalPages: 1, first: 74, count: 5 }],
  ];
  for (const [args, want] of cases) {
    const res = await ctx.pb.collection('profits').getList(...args);
    const got = { page: res.page, perPage: res.perPage, totalItems: res.totalItems, totalPages: res.totalPages, first: res.items[0]?.amount, count: res.items.length };
    assert.deepEqual(got, want, JSON.stringify(args));
  }
  // Raw query values the SDK never sends but the server must normalise or refuse.
  const raw = [
    ['page=0&perPage=0', 200, { page: 1, perPage: 30 }],
    ['page=-3&perPage=-1', 200, { page: 1, perPage: 30 }],
    ['page=abc', 400],
    ['perPage=1.5', 400],
    ['skipTotal=yes', 400],
    ['skipTotal=1', 200, { totalItems: -1 }],
  ];
  for (const [query, status, fields] of raw) {
    const res = await fetch(`${ctx.server.url}/api/collections/profits/records?${query}`);
    assert.equal(res.status, status, query);
    const body = await res.json();
    for (const [k, v] of Object.entries(fields ?? {})) assert.equal(body[k], v, `${query} ${k}`);
  }
});

test('record shape: server dates, unknown fields ignored, client dates ignored, fields whitelist', async () => {
  const r = await ctx.pb.collection('expenses').create({
    itemName: 'Loyer', amount: '12500', unknownField: 'ignored', created: '1999-01-01 00:00:00.000Z', isDeleted: 'false',
  });
  assert.match(r.created, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  assert.equal(r.created, r.updated);
  assert.notEqual(r.created, '1999-01-01 00:00:00.000Z');
  assert.equal(r.amount, 12500);
  assert.equal(r.isDeleted, false);
  assert.equal('unknownField' in r, false);
  const picked = await ctx.pb.collection('expenses').getOne(r.id, { fields: 'id,amount' });
  assert.deepEqual(picked, { id: r.id, amount: 12500 });
  const later = await ctx.pb.collection('expenses').update(r.id, { description: 'Janvier' });
  assert.ok(later.updated >= r.updated);
  assert.equal(later.itemName, 'Loyer');
});

test('collections by id and by name; unknown collection; delete answers 204', async () => {
  const byName = await ctx.pb.collection('suppliers').create({ name: 'Sen Import' });
  const byId = await ctx.pb.collection(byName.collectionId).getOne(byName.id);
  assert.equal(byId.name, 'Sen Import');
  const err = await ctx.pb.collection('nosuch').getList().catch((e) => e);
  assert.equal(err.status, 404);
  assert.equal(err.message, 'Missing collection context.');
  assert.equal(await ctx.pb.collection('suppliers').delete(byName.id), true);
  assert.equal(await statusOf(ctx.pb.collection('suppliers').getOne(byName.id)), 404);
});

test('malformed bodies and unknown routes', async () => {
  const cases = [
    ['POST', '/api/collections/tasks/records', 'application/json', '{not json', 400, 'Something went wrong while processing your request.'],
    ['POST', '/api/collections/tasks/records', 'application/json', '[1,2]', 400, 'Something went wrong while processing your request.'],
    ['POST', '/api/collections/tasks/records', 'text/plain', 'hello', 400, 'Unsupported Content-Type.'],
    ['GET', '/api/nothing/here', 'application/json', undefined, 404, "The requested resource wasn't found."],
  ];
  for (const [method, path, type, body, status, message] of cases) {
    const res = await fetch(ctx.server.url + path, { method, headers: { 'content-type': type }, body });
    assert.equal(res.status, status, `${method} ${path} ${body}`);
    assert.deepEqual(await res.json(), { data: {}, message, status });
  }
});

test('health and CORS for the interface origins only', async () => {
  assert.deepEqual(await ctx.pb.health.check(), { message: 'API is healthy.', code: 200, data: {} });
  const origins = [
    ['app://localhost', true],
    ['http://127.0.0.1:9002', true],
    ['http://localhost:9002', true],
    [ctx.server.url, true],
    ['https://evil.example', false],
  ];
  for (const [origin, allowed] of origins) {
    const pre = await fetch(`${ctx.server.url}/api/collections/tasks/records`, {
      method: 'OPTIONS',
      headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type,authorization' },
    });
    assert.equal(pre.status, 204);
    const res = await fetch(`${ctx.server.url}/api/health`, { headers: { origin } });
    assert.equal(res.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
  }
});

test('oversized and malformed requests are refused without harming the server', async () => {
  const { connect } = await import('node:net');
  const { port, hostname } = new URL(ctx.server.url);
  const rawExchange = (text) =>
    new Promise((resolve) => {
      const socket = connect(Number(port), hostname, () => socket.end(text));
      let answer = '';
      socket.on('data', (d) => (answer += d));
      socket.on('close', () => resolve(answer));
      socket.on('error', () => resolve(answer));
    });
  const cases = [
    ['GARBAGE\r\n\r\n', ''],
    ['GET /api/health HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n', '413'],
    [`GET /api/health?${'a'.repeat(70000)} HTTP/1.1\r\nHost: x\r\n\r\n`, '431'],
    ['POST /api/collections/tasks/records HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n{"a"', ''],
  ];
  for (const [text, status] of cases) {
    const answer = await rawExchange(text);
    if (status) assert.match(answer, new RegExp(`^HTTP/1.1 ${status} `), text.slice(0, 40));
  }
  const big = await fetch(`${ctx.server.url}/api/collections/tasks/records`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ title: 'x'.repeat(33 * 1024 * 1024) }),
  }).catch((e) => e);
  assert.ok(big instanceof Error || big.status === 413);
  assert.deepEqual(await ctx.pb.health.check(), { message: 'API is healthy.', code: 200, data: {} });
});

test('a repeated query parameter counts by its first value', async () => {
  const res = await fetch(`${ctx.server.url}/api/collections/profits/records?perPage=2&perPage=500&skipTotal=1&skipTotal=junk`);
  assert.equal(res.status, 200);
  assert.equal((await res.json()).perPage, 2);
});
