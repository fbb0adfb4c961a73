// End to end: the page of the real desktop shell (origin app://localhost) talks to a real quillo-server on
// 127.0.0.1 with the web view's own fetch, EventSource and FormData, as the interface does: sign-up and
// sign-in in JSON, records read and written with the Authorization header (a CORS preflight each), the realtime
// stream across origins, an image upload and the uploaded image read back as a Blob and drawn.
import { after, before, describe, test as nodeTest } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { Desktop, SHELL, WebDriver, diagnosedTest, missingTools, waitFor } from "./harness.mjs";

const TOOLS = ["Xvfb", "WebKitWebDriver", "openbox", "trayer", "xdotool", "xwininfo", "xprop"];
const PNG_1X1 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const PASSWORD = "motdepasse-1";

const missing = await missingTools(TOOLS);
if (!SHELL) throw new Error("QUILLO_SHELL doit désigner le programme quillo-gestion à tester");
if (!process.env.QUILLO_SERVER) throw new Error("QUILLO_SERVER doit désigner le programme quillo-server à tester");
if (missing.length) {
  console.log(`# tests du shell ignorés : programmes absents (${missing.join(", ")}), installés par scripts/setup`);
  process.exitCode = 77;
}
// Loaded only when the suite runs: it imports the SDK from ui/node_modules.
const { startTempServer } = missing.length ? {} : await import("../support/server.mjs");

// Page code that every call below starts with: a JSON request to the server that resolves to
// {status, body} whatever the status, and rejects only when the web view refuses the request itself.
const CALL = `
  const call = async (method, route, { token, body } = {}) => {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = token;
    let res;
    try {
      res = await fetch(args[0] + route, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    } catch (error) {
      throw method + ' ' + route + ' refusée par la vue web : ' + String(error);
    }
    const text = await res.text();
    let parsed = text;
    try { parsed = JSON.parse(text); } catch {}
    return { status: res.status, body: parsed };
  };`;

describe("the shell's page and quillo-server", { skip: missing.length > 0 }, () => {
  let desktop;
  let driver;
  let server;
  // What the cases hand on to the next ones: the signed-in user and the business their records belong to.
  const user = { email: `proprio.${Date.now()}@exemple.ci` };

  before(async () => {
    server = await startTempServer({ prefix: "quillo-shell-backend-" });
    desktop = await Desktop.start();
    try {
      desktop.env.QUILLO_AUTOMATION = "1";
      driver = await WebDriver.start(desktop);
      await driver.newSession(SHELL);
      await waitFor("la page de départ", () => driver.execute("return document.readyState === 'complete'"), {
        timeoutMs: 90000,
      });
    } catch (error) {
      error.message += `\n${desktop.diagnostics()}`;
      throw error;
    }
  });

  after(async () => {
    try {
      await driver?.execute("window.__e2eRealtime?.source.close();");
    } catch {}
    try {
      await driver?.deleteSession();
    } catch {}
    await desktop?.stop();
    await server?.stop();
  });

  // A failing case reports the last output of every process of the desktop along with its own error.
  const test = diagnosedTest(nodeTest, () => desktop);

  // Runs `body` in the page after CALL, with args[0] the server's address and args[1..] the given values.
  async function inPage(body, ...values) {
    const r = await driver.executeAsync(`${CALL}\n${body}`, [server.url, ...values]);
    assert.equal(r.ok, true, `le code de la page a échoué : ${JSON.stringify(r)}`);
    return r.value;
  }

  test("the page is served from app://localhost and the server from plain http on 127.0.0.1", async () => {
    assert.equal(await driver.execute("return location.origin"), "app://localhost");
    assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  });

  // The web view does enforce CORS on this path: what quillo-server passes below is its headers' doing. A small
  // server in this process answers as told by the address and notes the requests it gets.
  test("the web view refuses answers without the CORS headers a request from app://localhost needs", async () => {
    const seen = [];
    const probe = createServer((req, res) => {
      const mode = new URL(req.url, "http://x").searchParams.get("mode");
      seen.push({
        mode,
        method: req.method,
        origin: req.headers.origin,
        wanted: req.headers["access-control-request-headers"],
      });
      if (mode !== "none") res.setHeader("access-control-allow-origin", "app://localhost");
      if (req.method === "OPTIONS") {
        res.setHeader("access-control-allow-methods", "GET, POST");
        if (mode === "full")
          res.setHeader("access-control-allow-headers", req.headers["access-control-request-headers"]);
        res.writeHead(204).end();
        return;
      }
      res.writeHead(200, { "content-type": "application/json" }).end('{"ok":true}');
    });
    await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${probe.address().port}`;
    try {
      const cases = [
        // mode: what the probe allows; auth: whether the page sends Authorization (a preflight either way,
        // for the JSON content type); reached: whether the page gets the answer.
        { mode: "none", auth: false, reached: false },
        { mode: "origin", auth: true, reached: false },
        { mode: "full", auth: true, reached: true },
      ];
      for (const c of cases) {
        seen.length = 0;
        const r = await driver.executeAsync(
          `try {
             const headers = { 'content-type': 'application/json' };
             if (args[1]) headers.authorization = 'jeton';
             const res = await fetch(args[0], { method: 'POST', headers, body: '{}' });
             return { reached: true, body: await res.json() };
           } catch (error) {
             return { reached: false, error: String(error) };
           }`,
          [`${base}/essai?mode=${c.mode}`, c.auth],
        );
        assert.equal(r.value?.reached, c.reached, `${c.mode}: ${JSON.stringify(r)}`);
        assert.equal(seen[0]?.method, "OPTIONS", `${c.mode}: ${JSON.stringify(seen)}`);
        assert.equal(seen[0].origin, "app://localhost", c.mode);
        assert.match(seen[0].wanted, c.auth ? /authorization/ : /content-type/, c.mode);
        assert.deepEqual(
          seen.slice(1).map((s) => s.method),
          c.mode === "full" ? ["POST"] : [],
          c.mode,
        );
      }
    } finally {
      await new Promise((resolve) => probe.close(resolve));
    }
  });

  test("sign-up and sign-in in JSON from the page", async () => {
    const r = await inPage(
      `const created = await call('POST', '/api/collections/users/records',
         { body: { email: args[1], password: args[2], passwordConfirm: args[2], name: 'Propriétaire' } });
       const auth = await call('POST', '/api/collections/users/auth-with-password',
         { body: { identity: args[1], password: args[2] } });
       return { created: [created.status, typeof created.body.id], auth: [auth.status, typeof auth.body.token,
                auth.body.record?.id === created.body.id, auth.body.record?.email], token: auth.body.token,
                id: created.body.id };`,
      user.email,
      PASSWORD,
    );
    // The sign-up's answer hides the address (a guest asked); the signed-in user's own record shows it.
    assert.deepEqual(r.created, [200, "string"]);
    assert.deepEqual(r.auth, [200, "string", true, user.email]);
    user.token = r.token;
    user.id = r.id;
  });

  test("records created and listed with the Authorization header; a guest sees none of them", async () => {
    assert.ok(user.token, "l'inscription doit avoir réussi");
    const r = await inPage(
      `const token = args[1];
       const business = await call('POST', '/api/collections/businesses/records', { token, body: {
         name: 'Boutique Awa', type: 'Commerce', country: 'CI', currency: 'XOF', ownerUid: args[2],
         referralBalance: 0, isVerified: false } });
       const workspace = await call('POST', '/api/collections/workspaces/records', { token, body: {
         name: 'Boutique Awa', type: 'Commerce', businessId: business.body.id, isPrimary: true } });
       const client = await call('POST', '/api/collections/clients/records', { token, body: {
         name: 'Awa Koné', phoneNumber: '0700000000', businessId: business.body.id, workspaceId: workspace.body.id } });
       const filter = '?filter=' + encodeURIComponent('businessId = "' + business.body.id + '"');
       const mine = await call('GET', '/api/collections/clients/records' + filter, { token });
       const guest = await call('GET', '/api/collections/clients/records' + filter);
       return {
         statuses: [business.status, workspace.status, client.status, mine.status, guest.status],
         listed: mine.body.items?.map((c) => [c.id, c.name]), clientId: client.body.id,
         guest: guest.body.totalItems, businessId: business.body.id, workspaceId: workspace.body.id };`,
      user.token,
      user.id,
    );
    assert.deepEqual(r.statuses, [200, 200, 200, 200, 200], JSON.stringify(r));
    assert.deepEqual(r.listed, [[r.clientId, "Awa Koné"]]);
    assert.equal(r.guest, 0);
    user.businessId = r.businessId;
    user.workspaceId = r.workspaceId;
  });

  test("the realtime stream connects across origins and brings the create of a record made elsewhere", async () => {
    assert.ok(user.businessId, "l'entreprise doit exister");
    const subscribed = await inPage(
      `const source = new EventSource(args[0] + '/api/realtime');
       const state = (window.__e2eRealtime = { source, events: [] });
       source.addEventListener('clients/*', (e) => state.events.push({ id: e.lastEventId, data: JSON.parse(e.data) }));
       const connect = await new Promise((resolve, reject) => {
         source.addEventListener('PB_CONNECT', (e) => resolve({ id: e.lastEventId, data: JSON.parse(e.data) }), { once: true });
         source.onerror = () => reject('EventSource en erreur, readyState ' + source.readyState);
         setTimeout(() => reject('pas de PB_CONNECT'), 20000);
       });
       source.onerror = null;
       const post = await call('POST', '/api/realtime',
         { token: args[1], body: { clientId: connect.id, subscriptions: ['clients/*'] } });
       return { connect, status: post.status };`,
      user.token,
    );
    assert.match(subscribed.connect.id, /^[A-Za-z0-9]{40}$/);
    assert.deepEqual(subscribed.connect.data, { clientId: subscribed.connect.id });
    assert.equal(subscribed.status, 204);

    // The record comes from another client (this process), not from the page.
    const res = await fetch(`${server.url}/api/collections/clients/records`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: user.token },
      body: JSON.stringify({ name: "Moussa Traoré", businessId: user.businessId, workspaceId: user.workspaceId }),
    });
    assert.equal(res.status, 200);
    const made = await res.json();

    const event = await inPage(
      `const state = window.__e2eRealtime;
       for (let waited = 0; waited < 20000; waited += 50) {
         const found = state.events.find((e) => e.data.record?.id === args[1]);
         if (found) return { id: found.id, action: found.data.action, name: found.data.record.name,
                             open: state.source.readyState === EventSource.OPEN };
         await new Promise((resolve) => setTimeout(resolve, 50));
       }
       throw 'aucun événement pour ' + args[1] + ' ; reçus : ' + JSON.stringify(state.events);`,
      made.id,
    );
    assert.deepEqual(event, { id: subscribed.connect.id, action: "create", name: "Moussa Traoré", open: true });
  });

  test("an image uploaded with FormData comes back from its secure_url as a Blob the page can draw", async () => {
    const r = await inPage(
      `const png = Uint8Array.from(atob(args[1]), (c) => c.charCodeAt(0));
       const form = new FormData();
       form.append('file', new File([png], 'pixel.png', { type: 'image/png' }));
       form.append('upload_preset', 'quillo_unsigned');
       let res;
       try {
         res = await fetch(args[0] + '/v1_1/quillo-local/image/upload', { method: 'POST', body: form });
       } catch (error) {
         throw "l'envoi refusé par la vue web : " + String(error);
       }
       const answer = await res.json();
       let got;
       try {
         got = await fetch(answer.secure_url);
       } catch (error) {
         throw 'la lecture de ' + answer.secure_url + ' refusée par la vue web : ' + String(error);
       }
       const blob = await got.blob();
       const back = new Uint8Array(await blob.arrayBuffer());
       const address = URL.createObjectURL(blob);
       const img = new Image();
       await new Promise((resolve, reject) => {
         img.onload = resolve;
         img.onerror = () => reject('image illisible');
         img.src = address;
       });
       URL.revokeObjectURL(address);
       // Shown straight from its http address too, as a plain <img> of the secure page.
       const direct = new Image();
       await new Promise((resolve, reject) => {
         direct.onload = resolve;
         direct.onerror = () => reject("l'image distante n'a pas pu être affichée");
         direct.src = answer.secure_url;
       });
       return { upload: res.status, url: answer.secure_url, read: got.status, type: blob.type,
                same: back.length === png.length && back.every((b, i) => b === png[i]), width: img.naturalWidth,
                direct: direct.naturalWidth };`,
      PNG_1X1,
    );
    assert.equal(r.upload, 200, JSON.stringify(r));
    assert.match(r.url, new RegExp(`^${server.url.replace(/[.]/g, "\\.")}/media/[^/]+\\.png$`));
    assert.deepEqual(
      { read: r.read, type: r.type, same: r.same, width: r.width, direct: r.direct },
      { read: 200, type: "image/png", same: true, width: 1, direct: 1 },
    );
  });
});
