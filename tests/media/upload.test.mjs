// The image upload route against the real server: multipart bodies built by Node's FormData and Blob, as the
// interface's fetch sends them. A real PNG is stored and read back byte for byte under its `secure_url`; an
// unknown preset or cloud name, bytes that are not an image (whatever the file name says), a file above the size
// limit and a body that is not multipart are refused with {error: {message}} and a 4xx status. The route answers
// in both its forms: under /api/media (the interface's API base) and at the root, as the image-hosting service
// itself is addressed (POST /v1_1/{cloudName}/image/upload, files under /media/), also when the server hosts the
// interface's folder (--public).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startTempServer, tempDir } from '../support/server.mjs';

// The interface's defaults (ui/.env): cloud name and unsigned preset; its API base is the server + "/api/media".
const cloudName = 'quillo-local';
const preset = 'quillo_unsigned';
// A real 1×1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

let server;
before(async () => {
  server = await startTempServer({ prefix: 'quillo-media-' });
});
after(async () => {
  await server?.stop();
});

// The route's two forms: where the upload is posted (relative to the server's address) and where the answer's
// secure_url puts the file.
const forms = [
  { name: 'under /api/media', base: '/api/media', files: '/api/media/' },
  { name: 'at the root', base: '', files: '/media/' },
];

function uploadUrl(cloud = cloudName, { base = '/api/media', url = server.url } = {}) {
  return `${url}${base}/v1_1/${cloud}/image/upload`;
}

async function upload(options = {}) {
  const { bytes = png, fileName = 'photo.png', type = 'image/png', uploadPreset = preset, cloud, base, url } = options;
  const form = new FormData();
  form.append('file', new Blob([bytes], { type }), fileName);
  form.append('upload_preset', uploadPreset);
  const res = await fetch(uploadUrl(cloud, { base, url }), { method: 'POST', body: form });
  return { status: res.status, type: res.headers.get('content-type'), body: await res.json() };
}

test('a real PNG is stored and served back byte for byte at its secure_url', async () => {
  for (const form of forms) {
    const res = await upload({ base: form.base });
    assert.equal(res.status, 200, form.name);
    assert.equal(res.body.format, 'png', form.name);
    assert.equal(res.body.bytes, png.length, form.name);
    assert.equal(res.body.width, 1, form.name);
    assert.equal(res.body.height, 1, form.name);
    assert.equal(res.body.url, res.body.secure_url, form.name);
    const address = new RegExp(`^${server.url}${form.files}[A-Za-z0-9]{24}\\.png$`);
    assert.match(res.body.secure_url, address, form.name);
    assert.equal(res.body.original_filename, 'photo', form.name);

    const got = await fetch(res.body.secure_url);
    assert.equal(got.status, 200, form.name);
    assert.equal(got.headers.get('content-type'), 'image/png', form.name);
    assert.deepEqual(Buffer.from(await got.arrayBuffer()), png, form.name);

    // Kept under the data folder with a name the server chose, not the client's.
    const stored = readdirSync(path.join(server.dataDir, 'media'));
    assert.ok(stored.includes(res.body.secure_url.split('/').pop()), form.name);
    assert.ok(!stored.some((f) => f.includes('photo')), form.name);
  }
});

test('two uploads of the same picture get distinct addresses', async () => {
  const [a, b] = await Promise.all([upload(), upload()]);
  assert.equal(a.status, 200);
  assert.equal(b.status, 200);
  assert.notEqual(a.body.secure_url, b.body.secure_url);
});

test('refused uploads answer {error: {message}} with a 4xx status and store nothing', async () => {
  const before = readdirSync(path.join(server.dataDir, 'media')).length;
  const tooLarge = Buffer.concat([png, Buffer.alloc(10 * 1024 * 1024)]);
  const cases = [
    { what: 'unknown preset', args: { uploadPreset: 'someone_else' }, status: 400 },
    { what: 'empty preset', args: { uploadPreset: '' }, status: 400 },
    { what: 'unknown cloud name', args: { cloud: 'other-cloud' }, status: 404 },
    { what: 'text named x.png', args: { bytes: Buffer.from('not a picture at all\n'), fileName: 'x.png' }, status: 400 },
    { what: 'SVG (script-capable) named x.png', args: { bytes: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'), fileName: 'x.png' }, status: 400 },
    { what: 'empty file', args: { bytes: Buffer.alloc(0) }, status: 400 },
    { what: 'above the 10 MiB limit', args: { bytes: tooLarge }, status: 413 },
  ];
  for (const form of forms) {
    for (const c of cases) {
      const what = `${c.what} (${form.name})`;
      const res = await upload({ ...c.args, base: form.base });
      assert.equal(res.status, c.status, what);
      assert.match(res.type, /^application\/json/, what);
      assert.equal(typeof res.body.error?.message, 'string', what);
      assert.ok(res.body.error.message.length > 0, what);
      assert.equal(res.body.secure_url, undefined, what);
    }
  }
  assert.equal(readdirSync(path.join(server.dataDir, 'media')).length, before);
});

test('bodies that are not well-formed multipart are refused with 400', async () => {
  const cases = [
    { what: 'JSON', type: 'application/json', body: JSON.stringify({ file: 'x', upload_preset: preset }) },
    { what: 'no boundary', type: 'multipart/form-data', body: '--a\r\n\r\n' },
    { what: 'cut short', type: 'multipart/form-data; boundary=abc', body: '--abc\r\nContent-Disposition: form-data; name="file"\r\n\r\n\x89PNG' },
    { what: 'missing file part', type: 'multipart/form-data; boundary=abc', body: `--abc\r\nContent-Disposition: form-data; name="upload_preset"\r\n\r\n${preset}\r\n--abc--\r\n` },
  ];
  for (const c of cases) {
    const res = await fetch(uploadUrl(), { method: 'POST', headers: { 'content-type': c.type }, body: c.body });
    assert.equal(res.status, 400, c.what);
    const body = await res.json();
    assert.equal(typeof body.error?.message, 'string', c.what);
  }
  // The server still answers afterwards.
  assert.equal((await upload()).status, 200);
});

test('only names the store made are served', async () => {
  for (const form of forms) {
    for (const name of ['..%2Fdata.db', 'secret.key', 'AAAAAAAAAAAAAAAAAAAAAAAA.png', 'AAAAAAAAAAAAAAAAAAAAAAAA.svg']) {
      const res = await fetch(`${server.url}${form.files}${name}`);
      assert.equal(res.status, 404, `${name} (${form.name})`);
      await res.arrayBuffer();
    }
  }
  assert.ok(existsSync(path.join(server.dataDir, 'data.db')));
});

test('the interface origins may call the route (preflight and answer)', async () => {
  const origin = 'http://localhost:9002';
  const pre = await fetch(uploadUrl(), {
    method: 'OPTIONS',
    headers: { origin, 'access-control-request-method': 'POST' },
  });
  assert.ok(pre.status >= 200 && pre.status < 300);
  assert.match(pre.headers.get('access-control-allow-methods') ?? '', /POST/);
  const form = new FormData();
  form.append('file', new Blob([png], { type: 'image/png' }), 'p.png');
  form.append('upload_preset', preset);
  const res = await fetch(uploadUrl(), { method: 'POST', body: form, headers: { origin } });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('access-control-allow-origin'), origin);
  await res.json();
});

test('with the interface folder served (--public), the root route and its files stay the server\'s', async () => {
  // A folder that would answer every path (index.html stands in for unknown ones), with decoys at the route's
  // own paths.
  const publicDir = tempDir('quillo-media-public-');
  const decoy = Buffer.from('<!doctype html><title>interface</title>');
  writeFileSync(path.join(publicDir, 'index.html'), decoy);
  mkdirSync(path.join(publicDir, 'v1_1', cloudName, 'image'), { recursive: true });
  writeFileSync(path.join(publicDir, 'v1_1', cloudName, 'image', 'upload'), decoy);
  mkdirSync(path.join(publicDir, 'media'));
  const hosting = await startTempServer({ prefix: 'quillo-media-', extraArgs: ['--public', publicDir] });
  try {
    // The folder is in force for the interface's own paths.
    const page = await fetch(`${hosting.url}/ventes`);
    assert.equal(page.status, 200);
    assert.deepEqual(Buffer.from(await page.arrayBuffer()), decoy);

    const res = await upload({ base: '', url: hosting.url });
    assert.equal(res.status, 200);
    assert.match(res.type, /^application\/json/);
    assert.match(res.body.secure_url, new RegExp(`^${hosting.url}/media/[A-Za-z0-9]{24}\\.png$`));
    // Even a file of the same name in the folder does not shadow the stored image.
    const name = res.body.secure_url.split('/').pop();
    writeFileSync(path.join(publicDir, 'media', name), decoy);
    const got = await fetch(res.body.secure_url);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await got.arrayBuffer()), png);

    // Refusals and unknown files are the route's JSON answers, not the interface's page.
    const refusals = [
      { what: 'unknown cloud name', args: { cloud: 'other-cloud' }, status: 404 },
      { what: 'unknown preset', args: { uploadPreset: 'someone_else' }, status: 400 },
      { what: 'text named x.png', args: { bytes: Buffer.from('not a picture\n'), fileName: 'x.png' }, status: 400 },
    ];
    for (const c of refusals) {
      const refused = await upload({ ...c.args, base: '', url: hosting.url });
      assert.equal(refused.status, c.status, c.what);
      assert.match(refused.type, /^application\/json/, c.what);
      assert.equal(typeof refused.body.error?.message, 'string', c.what);
    }
    const missing = await fetch(`${hosting.url}/media/AAAAAAAAAAAAAAAAAAAAAAAA.png`);
    assert.equal(missing.status, 404);
    assert.match(missing.headers.get('content-type') ?? '', /^application\/json/);
    await missing.arrayBuffer();
  } finally {
    await hosting.stop();
    rmSync(publicDir, { recursive: true, force: true });
  }
});
