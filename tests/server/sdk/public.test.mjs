// --public: the interface's export folder served for every path outside /api/, by the shell's resolution rules,
// never leading outside the folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, symlinkSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startServer, tempDir } from './server.mjs';

let dir, server;
before(async () => {
  dir = tempDir();
  const out = path.join(dir, 'out');
  mkdirSync(path.join(out, 'clients'), { recursive: true });
  mkdirSync(path.join(out, 'assets'), { recursive: true });
  writeFileSync(path.join(out, 'index.html'), '<!doctype html><title>accueil</title>');
  writeFileSync(path.join(out, 'clients', 'index.html'), '<!doctype html><title>clients</title>');
  writeFileSync(path.join(out, 'stock.html'), '<!doctype html><title>stock</title>');
  writeFileSync(path.join(out, 'assets', 'app.js'), 'console.log("app")');
  writeFileSync(path.join(out, 'assets', 'logo.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]));
  writeFileSync(path.join(dir, 'secret.txt'), 'outside the folder');
  symlinkSync(path.join(dir, 'secret.txt'), path.join(out, 'leak.txt'));
  server = await startServer({ dataDir: path.join(dir, 'data'), extraArgs: ['--public', out] });
});
after(async () => {
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('pages, assets and client-side routes resolve inside the folder', async () => {
  const cases = [
    ['/', 200, 'accueil', 'text/html'],
    ['/clients/', 200, 'clients', 'text/html'],
    ['/clients?tab=2', 200, 'clients', 'text/html'],
    ['/stock', 200, 'stock', 'text/html'],
    ['/assets/app.js', 200, 'console.log', 'javascript'],
    ['/assets/logo.png', 200, 'PNG', 'image/png'],
    ['/some/client/route', 200, 'accueil', 'text/html'],
    ['/leak.txt', 200, 'accueil', 'text/html'],
    ['/%2e%2e/secret.txt', 200, 'accueil', 'text/html'],
    ['/assets/..%2f..%2fsecret.txt', 200, 'accueil', 'text/html'],
    ['/api/nothing', 404, "The requested resource wasn't found.", 'application/json'],
  ];
  for (const [target, status, text, type] of cases) {
    const res = await fetch(server.url + target);
    const body = await res.text();
    assert.equal(res.status, status, target);
    assert.ok(body.includes(text), `${target}: ${body.slice(0, 60)}`);
    assert.ok(!body.includes('outside the folder'), target);
    assert.ok(res.headers.get('content-type').includes(type), `${target}: ${res.headers.get('content-type')}`);
  }
  const head = await fetch(server.url + '/assets/app.js', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(await head.text(), '');
});
