// Sign-up, sign-in (e-mail and phone number), token refresh, password change, the reset and verification
// e-mails, and the failure limiter, through the official SDK against the real server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, outcome, signUp } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

function claims(token) {
  return JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString('utf8'));
}

// The token the outbox's newest message links to.
function tokenFromOutbox(kind) {
  const mails = server.outbox();
  const mail = mails[mails.length - 1];
  const m = mail.match(new RegExp(`/${kind}\\?token=([A-Za-z0-9._-]+)`));
  assert.ok(m, `no ${kind} link in:\n${mail}`);
  return { mail, token: m[1] };
}

test('a guest sign-up makes an owner with no business, whatever the body says', async () => {
  const pb = server.client();
  const record = await pb.collection('users').create({
    email: 'signup@example.com',
    password: 'motdepasse-1',
    passwordConfirm: 'motdepasse-1',
    name: 'Awa',
    role: 'employee',
    businessId: 'abcdefghijklmno',
    assignedWorkspaceId: 'abcdefghijklmnp',
    verified: true,
    oldId: '-Osomeoneelse',
  });
  assert.equal(record.role, 'admin');
  assert.equal(record.businessId, '');
  assert.equal(record.assignedWorkspaceId, '');
  assert.equal(record.verified, false);
  assert.equal(record.name, 'Awa');
  for (const secret of ['password', 'passwordConfirm', 'tokenKey']) assert.equal(record[secret], undefined, secret);
  const stored = server.sql('SELECT oldId, role, length(password) > 30, length(tokenKey) FROM users WHERE id = :id', {
    ':id': record.id,
  });
  assert.equal(stored.trim(), '|admin|1|50');
});

test('sign-up validation errors name the field', async () => {
  const pb = server.client();
  const cases = [
    { name: 'no password', body: { email: 'v1@example.com' }, field: 'password', code: 'validation_required' },
    {
      name: 'short password',
      body: { email: 'v2@example.com', password: 'court', passwordConfirm: 'court' },
      field: 'password',
      code: 'validation_length_out_of_range',
    },
    {
      name: 'confirmation differs',
      body: { email: 'v3@example.com', password: 'motdepasse-1', passwordConfirm: 'motdepasse-2' },
      field: 'passwordConfirm',
      code: 'validation_values_mismatch',
    },
    {
      name: 'no e-mail',
      body: { password: 'motdepasse-1', passwordConfirm: 'motdepasse-1' },
      field: 'email',
      code: 'validation_required',
    },
    {
      name: 'not an e-mail',
      body: { email: 'pas une adresse', password: 'motdepasse-1', passwordConfirm: 'motdepasse-1' },
      field: 'email',
      code: 'validation_is_email',
    },
    {
      name: 'e-mail taken',
      body: { email: 'signup@example.com', password: 'motdepasse-1', passwordConfirm: 'motdepasse-1' },
      field: 'email',
      code: 'validation_not_unique',
    },
  ];
  for (const c of cases) {
    const err = await pb.collection('users').create(c.body).then(
      () => null,
      (e) => e,
    );
    assert.ok(err, c.name);
    assert.equal(err.status, 400, c.name);
    assert.equal(err.response.message, 'Failed to create record.', c.name);
    assert.equal(err.response.data[c.field]?.code, c.code, `${c.name}: ${JSON.stringify(err.response.data)}`);
  }
});

test('sign-in by e-mail gives a readable HS256 token and the own record', async () => {
  const pb = server.client();
  const auth = await pb.collection('users').authWithPassword('signup@example.com', 'motdepasse-1');
  assert.equal(auth.record.email, 'signup@example.com');
  assert.equal(auth.record.password, undefined);
  assert.equal(auth.record.tokenKey, undefined);
  assert.equal(auth.record.collectionName, 'users');
  assert.ok(pb.authStore.isValid, 'the SDK can read the token');
  const header = JSON.parse(Buffer.from(auth.token.split('.')[0], 'base64url').toString('utf8'));
  assert.deepEqual(header, { alg: 'HS256', typ: 'JWT' });
  const c = claims(auth.token);
  assert.deepEqual(Object.keys(c).sort(), ['collectionId', 'exp', 'id', 'refreshable', 'type']);
  assert.equal(c.type, 'auth');
  assert.equal(c.refreshable, true);
  assert.equal(c.collectionId, '_pb_users_auth_');
  assert.equal(c.id, auth.record.id);
  const lifetime = c.exp - Math.floor(Date.now() / 1000);
  assert.ok(lifetime > 432000 - 600 && lifetime <= 432000, `lifetime ${lifetime}`);
  // The same address typed with capitals still signs in.
  await pb.collection('users').authWithPassword('SignUp@Example.com', 'motdepasse-1');
});

test('failed sign-ins answer 400 "Failed to authenticate." and missing fields are validation errors', async () => {
  const pb = server.client();
  const cases = [
    { identity: 'signup@example.com', password: 'mauvais-mot', status: 400, message: 'Failed to authenticate.' },
    { identity: 'personne@example.com', password: 'motdepasse-1', status: 400, message: 'Failed to authenticate.' },
    { identity: '', password: 'motdepasse-1', status: 400, field: 'identity' },
    { identity: 'signup@example.com', password: '', status: 400, field: 'password' },
  ];
  for (const c of cases) {
    const err = await pb.collection('users').authWithPassword(c.identity, c.password).then(
      () => null,
      (e) => e,
    );
    assert.equal(err?.status, c.status, JSON.stringify(c));
    if (c.message) assert.equal(err.response.message, c.message);
    if (c.field) assert.equal(err.response.data[c.field]?.code, 'validation_required');
  }
  assert.equal(pb.authStore.isValid, false);
});

test('a phone number exactly as stored is a sign-in identity; guests cannot look users up', async () => {
  const pb = await signUp(server, 'phone@example.com');
  await pb.collection('users').update(pb.authStore.record.id, { phoneNumber: '+225 07 01 02 03 04' });
  const cases = [
    { identity: '+225 07 01 02 03 04', ok: true },
    { identity: '2250701020304', ok: false },
    { identity: '+225 07 01 02 03 0', ok: false },
  ];
  for (const c of cases) {
    const other = server.client();
    const result = await outcome(other.collection('users').authWithPassword(c.identity, 'motdepasse-1'));
    assert.equal(result, c.ok ? 'ok' : 400, c.identity);
    if (c.ok) assert.equal(other.authStore.record.email, 'phone@example.com');
  }
  const guest = server.client();
  const list = await guest.collection('users').getList(1, 50);
  assert.equal(list.totalItems, 0);
  await assert.rejects(
    guest.collection('users').getFirstListItem(guest.filter('phoneNumber = {:p}', { p: '+225 07 01 02 03 04' })),
    (e) => e.status === 404,
  );
});

test('auth-refresh renews a valid token and refuses a missing or forged one', async () => {
  const pb = server.client();
  const first = await pb.collection('users').authWithPassword('signup@example.com', 'motdepasse-1');
  const refreshed = await pb.collection('users').authRefresh();
  assert.equal(refreshed.record.id, first.record.id);
  assert.equal(refreshed.record.email, 'signup@example.com');
  assert.ok(claims(refreshed.token).exp >= claims(first.token).exp);

  const [h, p, s] = first.token.split('.');
  const forgedClaims = Buffer.from(
    JSON.stringify({ ...claims(first.token), exp: claims(first.token).exp + 1000 }),
  ).toString('base64url');
  const cases = [
    { name: 'no token', token: '' },
    { name: 'garbage', token: 'abc.def.ghi' },
    { name: 'payload changed', token: `${h}.${forgedClaims}.${s}` },
    { name: 'signature cut', token: `${h}.${p}.${s.slice(0, 10)}` },
  ];
  for (const c of cases) {
    const other = server.client();
    other.authStore.save(c.token, null);
    const err = await other.collection('users').authRefresh().then(
      () => null,
      (e) => e,
    );
    assert.equal(err?.status, 401, c.name);
    assert.equal(err.response.message, 'The request requires valid record authorization token.');
    // On the records API the same token is a guest, never an error.
    const list = await other.collection('users').getList(1, 10);
    assert.equal(list.totalItems, 0, c.name);
  }
});

test('changing the password needs the old one and voids every earlier token', async () => {
  const pb = await signUp(server, 'change@example.com', 'ancien-motdepasse');
  const oldToken = pb.authStore.token;
  const uid = pb.authStore.record.id;
  const wrong = await pb.collection('users').update(uid, {
    password: 'nouveau-motdepasse',
    passwordConfirm: 'nouveau-motdepasse',
    oldPassword: 'pas-le-bon',
  }).then(
    () => null,
    (e) => e,
  );
  assert.equal(wrong?.status, 400);
  assert.equal(wrong.response.data.oldPassword?.code, 'validation_invalid_old_password');

  await pb.collection('users').update(uid, {
    password: 'nouveau-motdepasse',
    passwordConfirm: 'nouveau-motdepasse',
    oldPassword: 'ancien-motdepasse',
  });
  const stale = server.client();
  stale.authStore.save(oldToken, null);
  assert.equal(await outcome(stale.collection('users').authRefresh()), 401);
  assert.equal(await outcome(stale.collection('users').getOne(uid)), 404);
  assert.equal(await outcome(server.client().collection('users').authWithPassword('change@example.com', 'ancien-motdepasse')), 400);
  assert.equal(await outcome(server.client().collection('users').authWithPassword('change@example.com', 'nouveau-motdepasse')), 'ok');
});

test('auth-methods offers the password with e-mail and phone number, nothing else', async () => {
  const methods = await server.client().collection('users').listAuthMethods();
  assert.deepEqual(methods.password, { enabled: true, identityFields: ['email', 'phoneNumber'] });
  assert.equal(methods.oauth2.enabled, false);
  assert.deepEqual(methods.oauth2.providers, []);
  assert.equal(methods.mfa.enabled, false);
  assert.equal(methods.otp.enabled, false);
  assert.equal(methods.authProviders, undefined, 'fields= picks the asked keys');
  const res = await fetch(`${server.url}/api/collections/users/auth-methods`);
  const all = await res.json();
  assert.equal(all.emailPassword, true);
  assert.equal(all.authProviders, null);
  const missing = await fetch(`${server.url}/api/collections/businesses/auth-methods`);
  assert.equal(missing.status, 404);
  assert.equal((await missing.json()).message, 'Missing or invalid auth collection context.');
});

test('password reset: an e-mail in the outbox, a single-use link, then the new password', async () => {
  const pb = await signUp(server, 'reset@example.com', 'ancien-motdepasse');
  const oldToken = pb.authStore.token;
  const anon = server.client();
  const before = server.outbox().length;
  assert.equal(await anon.collection('users').requestPasswordReset('inconnu@example.com'), true);
  assert.equal(server.outbox().length, before, 'nothing is sent for an unknown address');
  assert.equal(await anon.collection('users').requestPasswordReset('reset@example.com'), true);
  assert.equal(server.outbox().length, before + 1);
  const { mail, token } = tokenFromOutbox('reset-password');
  assert.match(mail, /^To: reset@example\.com\r$/m);
  assert.match(mail, /^Subject: =\?UTF-8\?B\?/m);
  const rows = server.sql("SELECT count(*) FROM _outbox WHERE recipient = 'reset@example.com'");
  assert.equal(rows.trim(), '1');
  // A second request within two minutes sends nothing more but still answers 204.
  assert.equal(await anon.collection('users').requestPasswordReset('reset@example.com'), true);
  assert.equal(server.outbox().length, before + 1);

  const mismatch = await anon.collection('users').confirmPasswordReset(token, 'nouveau-motdepasse', 'autre-chose').then(
    () => null,
    (e) => e,
  );
  assert.equal(mismatch?.response.data.passwordConfirm?.code, 'validation_values_mismatch');

  assert.equal(await anon.collection('users').confirmPasswordReset(token, 'nouveau-motdepasse', 'nouveau-motdepasse'), true);
  const reused = await anon.collection('users').confirmPasswordReset(token, 'troisieme-mdp', 'troisieme-mdp').then(
    () => null,
    (e) => e,
  );
  assert.equal(reused?.status, 400);
  assert.equal(reused.response.message, 'An error occurred while validating the submitted data.');
  assert.equal(reused.response.data.token?.code, 'validation_invalid_token');

  assert.equal(await outcome(server.client().collection('users').authWithPassword('reset@example.com', 'ancien-motdepasse')), 400);
  const fresh = server.client();
  const auth = await fresh.collection('users').authWithPassword('reset@example.com', 'nouveau-motdepasse');
  assert.equal(auth.record.verified, true, 'the link proved the address');
  const stale = server.client();
  stale.authStore.save(oldToken, null);
  assert.equal(await outcome(stale.collection('users').authRefresh()), 401);

  for (const bad of ['', 'abc.def.ghi']) {
    const err = await anon.collection('users').confirmPasswordReset(bad, 'nouveau-motdepasse', 'nouveau-motdepasse').then(
      () => null,
      (e) => e,
    );
    assert.equal(err?.status, 400, bad);
  }
  const invalidEmail = await anon.collection('users').requestPasswordReset('pas une adresse').then(
    () => null,
    (e) => e,
  );
  assert.equal(invalidEmail?.response.data.email?.code, 'validation_is_email');
});

test('verification: an e-mail in the outbox, then verified once', async () => {
  const pb = await signUp(server, 'verify@example.com');
  assert.equal(pb.authStore.record.verified, false);
  assert.equal(await pb.collection('users').requestVerification('verify@example.com'), true);
  const { mail, token } = tokenFromOutbox('verify-email');
  assert.match(mail, /^To: verify@example\.com\r$/m);
  assert.equal(await pb.collection('users').confirmVerification(token), true);
  assert.equal(pb.authStore.record.verified, true, 'the SDK marks its stored record');
  const record = await pb.collection('users').getOne(pb.authStore.record.id);
  assert.equal(record.verified, true);
  assert.equal(await outcome(pb.collection('users').confirmVerification(token)), 400);
  // Nothing is sent to an address that is already verified.
  const count = server.outbox().length;
  await pb.collection('users').requestVerification('verify@example.com');
  assert.equal(server.outbox().length, count);
  // The auth token still works after verification.
  assert.equal(await outcome(pb.collection('users').authRefresh()), 'ok');
});
