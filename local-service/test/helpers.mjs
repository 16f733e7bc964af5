// The stand-in in this process on a free port, with callers for its routes.
import { after, before, beforeEach } from 'node:test';
import { WebSocket } from 'ws';
import { createStandIn } from '../server.mjs';

export async function startStandIn() {
  const service = createStandIn({ dataFile: '' });
  const origin = await service.listen(0);

  const call = async (method, path, { token, body, headers = {} } = {}) => {
    const h = { ...headers };
    if (token) h.authorization = `Bearer ${token}`;
    if (body !== undefined && !Buffer.isBuffer(body)) h['content-type'] ??= 'application/json';
    const r = await fetch(origin + path, {
      method, headers: h,
      body: body === undefined ? undefined : typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
    });
    const bytes = Buffer.from(await r.arrayBuffer());
    const text = bytes.toString('utf8');
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: r.status, text, json, bytes, headers: r.headers };
  };
  const control = async (body) => {
    const r = await call('POST', '/__control', { body });
    if (r.status !== 200) throw new Error(`control ${JSON.stringify(body)}: ${r.status} ${r.text}`);
    return r.json;
  };
  const tokenFor = async (uid) => (await call('POST', '/__control/identity/session', { body: { uid } })).json.idToken;
  // A caller signed in as `uid`: get/post/put/patch/delete(path, body?) → reply.
  const as = async (uid) => {
    const token = await tokenFor(uid);
    const verb = (method) => (path, body) => call(method, path, { token, body });
    return { uid, token, get: verb('GET'), post: verb('POST'), put: verb('PUT'), patch: verb('PATCH'), delete: verb('DELETE') };
  };
  const requests = async (query = '') => (await call('GET', `/__control/requests${query}`)).json;

  return { service, origin, call, control, as, tokenFor, requests, close: () => service.close() };
}

export async function until(condition, what, ms = 5000) {
  for (const end = Date.now() + ms; Date.now() < end;) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The stand-in for the tests of one file: started before them, reset before each, with
// a signed-in caller for each of `uids` (t.alice, t.bob, ...) made anew each time.
export function useStandIn(uids = ['alice', 'bob']) {
  const t = {};
  before(async () => { Object.assign(t, await startStandIn()); });
  after(() => t.close());
  beforeEach(async () => {
    await t.control({ reset: true });
    for (const uid of uids) t[uid] = await t.as(uid);
  });
  return t;
}

// A session-events client: messages in arrival order and a wait for the next one that
// matches. send() resolves once the service has handled the message.
export async function openEvents(origin, token) {
  const ws = new WebSocket(`${origin.replace('http', 'ws')}/ws/sessions?token=${token}`);
  const messages = [];
  const waiters = [];
  ws.on('message', (data) => {
    const m = JSON.parse(data.toString('utf8'));
    messages.push(m);
    for (const w of [...waiters]) if (w.match(m)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(m); }
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return {
    messages,
    async send(m) {
      const text = JSON.stringify(m);
      const count = async () => (await (await fetch(`${origin}/__control/exchange`)).json()).frames.filter((f) => f.data === text).length;
      const before = await count();
      ws.send(text);
      await until(async () => (await count()) > before, `the service to get ${text}`);
    },
    next(match = () => true, ms = 5000) {
      const seen = messages.find(match);
      if (seen) { messages.splice(messages.indexOf(seen), 1); return Promise.resolve(seen); }
      return new Promise((resolve, reject) => {
        const w = { match, resolve: (m) => { clearTimeout(timer); messages.splice(messages.indexOf(m), 1); resolve(m); } };
        const timer = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error('no such event')); }, ms);
        waiters.push(w);
      });
    },
    close: () => ws.close(),
  };
}

export { wav } from '../lib/wav.mjs';
