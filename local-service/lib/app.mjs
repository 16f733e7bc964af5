// The service: one HTTP server for every resource, one store, one dispatcher.
//
// A request to a resource goes through these steps, in order:
//   1. it is written to the request log;
//   2. the authentication step, when its route asks for it (a path without a route
//      asks for it too): no user, 401 {error: "unauthenticated"};
//   3. a scripted answer (control.mjs) for it, if one applies, answers instead;
//   4. a route with `json` refuses a body that is not JSON (400);
//   5. the route's handler.
// Control requests (/__control..., /__health) skip steps 1 to 3.
//
// A handler gets the request context `c` and returns [status, body, headers?], or
// nothing when it wrote the reply itself (c.res):
//   c.method, c.path, c.url, c.query, c.params, c.headers, c.raw (the body's bytes),
//   c.body (parsed JSON: null when empty, undefined when not JSON), c.text(), c.form(),
//   c.user ({ uid, email, displayName } after authentication), c.origin, c.svc, c.store.
// A WebSocket handler gets (ws, c); the frames a client sends are logged in
// store.sockets.frames, and the route's `kind` names its script in store.control.ws.
import http from 'node:http';
import { EventEmitter } from 'node:events';
import { WebSocketServer } from 'ws';
import { bearer, userOfToken } from './auth.mjs';
import { answers, heldUntilReleased, mountControl, takeRule } from './control.mjs';
import { send, sendScripted, sleep } from './reply.mjs';
import { find, Router } from './router.mjs';
import { createStore } from './store.mjs';

const LOGGED_BODY_LIMIT = 1 << 20;

function context(req, res, url, raw, svc) {
  let parsed;
  let done = false;
  return {
    req, res, url, raw, svc, store: svc.store,
    method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, params: {}, user: null,
    origin: `http://${req.headers.host ?? '127.0.0.1'}`,
    get body() {
      if (!done) {
        done = true;
        try { parsed = raw.length ? JSON.parse(raw.toString('utf8')) : null; } catch { parsed = undefined; }
      }
      return parsed;
    },
    text: () => raw.toString('utf8'),
    form: () => new URLSearchParams(raw.toString('utf8')),
  };
}

// A request's headers as [name, value] pairs, as they came.
export const headerPairs = (req) => req.rawHeaders.reduce((acc, v, i, a) => (i % 2 ? acc : [...acc, [v, a[i + 1]]]), []);
// The first value of a header of a log entry (any case of the name), or null.
export const header = (entry, name) => entry.headers.find(([k]) => k.toLowerCase() === name)?.[1] ?? null;

function logEntry(req, url, raw, c, resource) {
  const small = raw.length <= LOGGED_BODY_LIMIT;
  const json = small && raw.length ? c.body ?? null : null;
  return {
    at: new Date().toISOString(), resource, method: req.method, path: url.pathname, query: url.search,
    headers: headerPairs(req), body: small ? raw.toString('utf8') : null, bodyBase64: small ? raw.toString('base64') : null,
    size: raw.length, json, uid: null, status: null, scripted: false,
  };
}

async function runSocketScript(ws, script, conn) {
  if (!script) return;
  if (script.delayMs) await sleep(Number(script.delayMs));
  if (script.ping) ws.ping();
  for (const m of script.messages ?? []) ws.send(m);
  for (const b of script.binary ?? []) ws.send(Buffer.from(b, 'base64'));
  if (script.drop) { ws.terminate(); conn.dropped = true; return; }
  if (script.close) ws.close(1000, 'done');
}

// resources: the list of resources.mjs, in the order their routes are tried.
// releases: { dir, key } to serve the release packages of DIR signed with the
// minisign secret key KEY (resources/updates.mjs), or null.
export function createService({ resources, dataFile = '', releases = null }) {
  const store = createStore(resources, { dataFile });
  const svc = {
    store,
    releases,
    events: new EventEmitter(),
    feature: (name) => Boolean(store.control.features[name]),
    verifyIdToken: null, // set by the identity resource
  };
  svc.events.setMaxListeners(0);

  const routers = resources.map((res) => {
    const r = new Router(res.name, { auth: res.auth ?? true, json: res.json });
    res.mount(r, svc);
    return r;
  });
  const control = mountControl(svc, resources);
  const routes = [...control.routes, ...routers.flatMap((r) => r.routes)];
  const socketRoutes = routers.flatMap((r) => r.sockets);

  const run = async (route, c) => {
    const out = await route.handler(c);
    if (out && !c.res.headersSent) send(c.res, ...out);
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    try {
      for await (const chunk of req) chunks.push(chunk);
    } catch {
      // The caller went away before its body ended (an upload it cancelled): nothing of it is kept.
      return res.destroy();
    }
    const raw = Buffer.concat(chunks);
    const c = context(req, res, url, raw, svc);
    const found = find(routes, req.method, url.pathname);
    try {
      if (url.pathname === '/__health' || url.pathname === '/__control' || url.pathname.startsWith('/__control/')) {
        if (!found) return send(res, 404, { error: 'no such control route', path: url.pathname });
        c.params = found.params;
        return await run(found.route, c);
      }
      const entry = store.record(logEntry(req, url, raw, c, found?.route.resource ?? null));
      res.on('finish', () => { entry.status = res.statusCode; });

      if (found ? found.route.auth : true) {
        c.user = userOfToken(svc, bearer(req));
        if (!c.user) return send(res, 401, { error: 'unauthenticated' });
        entry.uid = c.user.uid;
      }
      const rule = takeRule(store, req.method, url.pathname);
      if (rule) {
        entry.scripted = true;
        if (rule.hold !== undefined) await heldUntilReleased(store, String(rule.hold));
        if (answers(rule)) return await sendScripted(res, rule);
        if (rule.delayMs) await sleep(Number(rule.delayMs));
      }
      if (!found) return send(res, 404, { error: 'not found', path: url.pathname });
      if (found.route.json && raw.length && c.body === undefined) return send(res, 400, { error: 'invalid JSON body' });
      c.params = found.params;
      await run(found.route, c);
    } catch (e) {
      if (!res.headersSent) send(res, 500, { error: String(e?.message ?? e) });
      else res.destroy();
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const found = find(socketRoutes, null, url.pathname);
    const refuse = (status) => socket.end(`HTTP/1.1 ${status} Rejected\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    if (!found) return refuse(404);
    const { route, params } = found;
    const kind = route.kind ?? route.resource;
    const script = store.control.ws[kind] ?? {};
    const user = userOfToken(svc, url.searchParams.get('token') ?? '');
    const status = script.reject ?? (route.auth && !user ? 401 : 0);
    if (status) {
      store.sockets.connections.push({ kind, rejected: status });
      return refuse(status);
    }
    wss.handleUpgrade(req, socket, head, async (ws) => {
      const conn = { kind, sessionId: params.id ?? null, uid: user?.uid ?? null, tokenOk: Boolean(user), open: true };
      store.sockets.connections.push(conn);
      ws.on('message', (data, isBinary) => store.sockets.frames.push({ kind, sessionId: conn.sessionId, binary: isBinary,
        data: isBinary ? Buffer.from(data).toString('base64') : data.toString('utf8') }));
      ws.on('ping', () => store.sockets.frames.push({ kind, sessionId: conn.sessionId, ping: true }));
      ws.on('close', () => { conn.open = false; });
      const c = { url, query: url.searchParams, params, user, svc, store, conn, script };
      try {
        await route.handler(ws, c);
        await runSocketScript(ws, script, conn);
      } catch {
        ws.terminate();
      }
    });
  });

  return {
    server, store, svc,
    listen(port = 0, host = '127.0.0.1') {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          resolve(`http://${host}:${server.address().port}`);
        });
      });
    },
    close() {
      for (const ws of wss.clients) ws.terminate();
      server.closeAllConnections?.();
      return new Promise((r) => server.close(r));
    },
  };
}
