// The test control endpoint (no authentication; never logged, never scripted).
//
//   POST /__control  one JSON object; every key is optional, `reset` runs first:
//     reset: true          every part of the store back to its start
//     features: { name: bool }   test features (unknown names are refused): modelHub, speechModel
//                          (the model hub serves its test files)
//     script: [rule]       scripted answers, tried before the routes (newest first)
//     answers: { "<path>": answer | [answer, ...] }  the same per exact path: each
//                          answer of a list is used once in turn, the last one stays
//     clearScripts: true   forget every scripted answer
//     clearRequests: true  empty the request log
//     tokens: [token] | { token: uid }  test tokens the authentication step accepts
//     ws: { <kind>: wsScript }   what a WebSocket route does on connect (sessions, stream)
//     release: name | [name] | true   requests held under the name (true: every name)
//                          go on, and later ones are no longer held by it
//     ...and the keys the resources add (users, status, config, seed, events, ...)
//   The reply is { ok: true } plus what a key answers under its own name (seed: the ids).
//   POST /__control/reset            the same as { reset: true }
//   GET  /__control/requests         the request log, oldest first; filters (all optional):
//        method, path (exact), prefix, resource, since (entries after that seq)
//   GET  /__health                   { ok: true }
//
// A rule: { method?, path, status?, body?, bodyBase64?, contentType?, charset?, headers?,
//   delayMs?, pieces: [{ data | base64, delayMs }]?, drop?, pass?, times?, hold? }
//   path: an exact path, a prefix ending in "*", or "re:<regular expression>".
//   With a status, a body, pieces or drop it answers instead of the route (drop: the
//   connection ends without a reply, or after the pieces); a rule with none of them, or
//   with pass, only waits its delay and lets the route answer. `times` limits its uses.
//   hold: a name; the request waits until that name is released, then the rule goes on
//   (a reset releases every held request).
//   A request the authentication step refuses uses no rule.
//
// Log entry: { seq, at, resource, method, path, query, headers: [[name, value]], body
//   (text; null past 1 MiB), bodyBase64, size, json (the parsed body or null), uid,
//   status, scripted }.
//
// Earlier forms that callers still use: POST /__control/exchange and /__control/backend
// take the same body (`inject` = script, `clearInjections` = clearScripts); GET
// /__control/exchange answers { requests, frames, storage, connections } and GET
// /__control/backend { requests, accounts, sessions }, both with the backend's requests
// (not those of the sign-in services and the model hub); POST /__control/backend/reset resets.
import { addTokens } from './auth.mjs';
import { Router } from './router.mjs';

// Resources that are not the backend: left out of the exchange and backend views.
const OUTSIDE_BACKEND = new Set(['identity', 'oauth', 'relays', 'model-hub', 'speech-model']);

function compileRule(rule) {
  const p = String(rule.path ?? '*');
  let test;
  if (p.startsWith('re:')) { const re = new RegExp(p.slice(3)); test = (path) => re.test(path); }
  else if (p.endsWith('*')) { const prefix = p.slice(0, -1); test = (path) => path.startsWith(prefix); }
  else test = (path) => path === p;
  const method = rule.method ? String(rule.method).toUpperCase() : null;
  return { ...rule, matches: (m, path) => (!method || method === m) && test(path) };
}

// The rule that applies to a request, used up by one count; null when none.
export function takeRule(store, method, path) {
  const rules = store.control.rules;
  const i = rules.findIndex((r) => r.matches(method, path));
  if (i < 0) return null;
  const rule = rules[i];
  if (typeof rule.times === 'number' && --rule.times <= 0) rules.splice(i, 1);
  return rule;
}

// Waits while `name` is held; a name released stays released until the reset.
export function heldUntilReleased(store, name) {
  const holds = store.control.holds;
  if (!holds.has(name)) holds.set(name, { released: false, waiting: new Set() });
  const hold = holds.get(name);
  if (hold.released) return Promise.resolve();
  return new Promise((resolve) => hold.waiting.add(resolve));
}

export function releaseHolds(holds, names) {
  for (const name of names === true ? [...holds.keys()] : [].concat(names)) {
    if (typeof name !== 'string') throw new Error('release: a name, a list of names or true expected');
    const hold = holds.get(name) ?? { released: false, waiting: new Set() };
    hold.released = true;
    for (const go of hold.waiting) go();
    hold.waiting.clear();
    holds.set(name, hold);
  }
}

export const answers = (rule) => !rule.pass && (rule.status !== undefined || rule.body !== undefined
  || rule.bodyBase64 !== undefined || rule.pieces !== undefined || rule.drop);

function addRules(store, rules) {
  if (!Array.isArray(rules)) throw new Error('script: a list of rules expected');
  for (const r of rules) if (!r || typeof r !== 'object' || typeof r.path !== 'string') throw new Error('script: every rule needs a path');
  store.control.rules.unshift(...rules.map(compileRule));
}

function addAnswers(store, byPath) {
  const rules = [];
  for (const [path, a] of Object.entries(byPath ?? {})) {
    const list = Array.isArray(a) ? a : [a];
    // The earlier answers for the same path give way to these.
    store.control.rules = store.control.rules.filter((r) => r.path !== path);
    list.forEach((answer, i) => rules.push({ ...answer, path, ...(i < list.length - 1 ? { times: 1 } : {}) }));
  }
  addRules(store, rules);
}

export function mountControl(svc, resources) {
  const { store } = svc;
  const keys = {
    features(value) {
      for (const [name, on] of Object.entries(value ?? {})) {
        if (!(name in store.control.features)) throw new Error(`unknown feature ${name}; known: ${Object.keys(store.control.features).join(', ')}`);
        store.control.features[name] = Boolean(on);
      }
    },
    script: (v) => addRules(store, v),
    inject: (v) => addRules(store, v),
    answers: (v) => addAnswers(store, v),
    clearScripts: (v) => { if (v) store.control.rules = []; },
    clearInjections: (v) => { if (v) store.control.rules = []; },
    clearRequests: (v) => { if (v) store.log.entries = []; },
    tokens: (v) => addTokens(store, v),
    ws: (v) => Object.assign(store.control.ws, v ?? {}),
    release: (v) => releaseHolds(store.control.holds, v),
  };
  for (const r of resources) {
    for (const [key, fn] of Object.entries(r.control ?? {})) {
      if (key in keys) throw new Error(`control key ${key} of ${r.name} is taken`);
      keys[key] = (value) => fn(value, svc);
    }
  }

  const apply = (body) => {
    if (!body || typeof body !== 'object' || Array.isArray(body)) return [400, { error: 'JSON object expected' }];
    const unknown = Object.keys(body).filter((k) => k !== 'reset' && !(k in keys));
    if (unknown.length) return [400, { error: `unknown control keys: ${unknown.join(', ')}`, known: ['reset', ...Object.keys(keys)] }];
    const out = { ok: true };
    try {
      if (body.reset) store.reset();
      for (const [k, v] of Object.entries(body)) {
        if (k === 'reset') continue;
        const result = keys[k](v);
        if (result !== undefined) out[k] = result;
      }
    } catch (e) {
      return [400, { error: String(e?.message ?? e) }];
    }
    return [200, out];
  };

  const backendRequests = () => store.log.entries.filter((e) => !OUTSIDE_BACKEND.has(e.resource));
  const r = new Router('control', { auth: false });
  r.get('/__health', () => [200, { ok: true }]);
  r.post('/__control', (c) => apply(c.body));
  r.post('/__control/reset', () => apply({ reset: true }));
  r.post('/__control/backend/reset', () => apply({ reset: true }));
  r.get('/__control/requests', (c) => {
    const q = c.query;
    const since = Number(q.get('since') ?? 0);
    return [200, store.log.entries.filter((e) => e.seq > since
      && (!q.has('method') || e.method === q.get('method').toUpperCase())
      && (!q.has('path') || e.path === q.get('path'))
      && (!q.has('prefix') || e.path.startsWith(q.get('prefix')))
      && (!q.has('resource') || e.resource === q.get('resource')))];
  });
  r.post('/__control/exchange', (c) => apply(c.body));
  r.post('/__control/backend', (c) => apply(c.body));
  r.get('/__control/exchange', () => [200, {
    requests: backendRequests(), frames: store.sockets.frames, connections: store.sockets.connections,
    storage: [...store.blobs.entries()].map(([key, o]) => ({ key, size: o.size, sha256: o.sha256, headers: o.headers })),
  }]);
  r.get('/__control/backend', () => [200, {
    requests: backendRequests(), accounts: store.table('accounts'), sessions: Object.values(store.table('sessions')),
  }]);
  return r;
}
