// The control endpoint: authentication, scripted failures, the request log, features, reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { useStandIn } from './helpers.mjs';

const t = useStandIn(['alice']);

test('the authentication step: which tokens name a user', async () => {
  const expired = (await t.call('POST', '/__control/identity/session', { body: { uid: 'old', expiresIn: -1 } })).json.idToken;
  await t.control({ tokens: { 'tok-carol': 'carol' } });
  const cases = [
    ['no header', {}, 401],
    ['not a bearer header', { headers: { authorization: `Basic ${t.alice.token}` } }, 401],
    ['an unknown token', { token: 'id-made-up' }, 401],
    ['an expired ID token', { token: expired }, 401],
    ['an ID token of the identity service', { token: t.alice.token }, 200],
    ['the default test token', { token: 'exchange-test-token' }, 200],
    ['a test token added by control', { token: 'tok-carol' }, 200],
  ];
  for (const [label, opts, status] of cases) assert.equal((await t.call('GET', '/users/me', opts)).status, status, label);
  assert.equal((await t.call('GET', '/users/me', { token: 'tok-carol' })).json.uid, 'carol');
  assert.equal((await t.call('GET', '/system/status')).status, 200, 'an open route needs no token');

  const refused = await new Promise((resolve) => {
    const ws = new WebSocket(`${t.origin.replace('http', 'ws')}/ws/sessions?token=id-made-up`);
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('open', () => resolve('open'));
  });
  assert.equal(refused, 401);
});

test('scripted answers: status, body, counts, sequences, passing, delays and drops', async () => {
  await t.control({ script: [
    { method: 'GET', path: '/users/*', status: 503, body: 'DRAIN in progress', times: 2 },
    { path: 're:^/sessions/[^/]+$', status: 500, body: { error: 'x' } },
  ] });
  for (let i = 0; i < 2; i++) assert.deepEqual(await t.alice.get('/users/me').then((r) => [r.status, r.text]), [503, 'DRAIN in progress']);
  assert.equal((await t.alice.get('/users/me')).status, 200, 'used up after two');
  assert.equal((await t.alice.get('/sessions/abc')).status, 500);
  assert.equal((await t.alice.get('/sessions/abc/turns')).status, 404, 'the pattern is anchored');
  await t.control({ clearScripts: true });
  assert.equal((await t.alice.get('/sessions/abc')).status, 404);

  // Per path: each answer once, the last one stays; `pass` lets the route answer.
  await t.control({ answers: { '/folders': [{ status: 409, body: 'first' }, { pass: true }, { status: 500, body: 'last' }] } });
  const statuses = [];
  for (let i = 0; i < 4; i++) statuses.push((await t.alice.get('/folders')).status);
  assert.deepEqual(statuses, [409, 200, 500, 500]);
  // Newer answers for a path replace the older ones.
  await t.control({ answers: { '/folders': { status: 418 } } });
  assert.equal((await t.alice.get('/folders')).status, 418);

  // A refused request uses no answer.
  await t.control({ answers: { '/users/me/profile': [{ status: 502 }, { pass: true }] } });
  assert.equal((await t.call('GET', '/users/me/profile')).status, 401);
  assert.equal((await t.alice.get('/users/me/profile')).status, 502);

  // A delay without an answer only waits; a drop ends the connection.
  await t.control({ script: [{ path: '/usage/me/summary', delayMs: 50, times: 1 }, { path: '/presence/heartbeat', drop: true }] });
  const started = Date.now();
  assert.equal((await t.alice.get('/usage/me/summary')).status, 200);
  assert.ok(Date.now() - started >= 45);
  await assert.rejects(t.alice.post('/presence/heartbeat', {}));

  // Pieces go out as they are; a path without a route can be scripted too.
  await t.control({ answers: { '/v1/other': { contentType: 'text/event-stream', pieces: [{ data: 'data: 1\n\n' }, { data: 'data: 2\n\n' }] } } });
  const piece = await t.alice.post('/v1/other', {});
  assert.deepEqual([piece.status, piece.headers.get('content-type'), piece.text], [200, 'text/event-stream', 'data: 1\n\ndata: 2\n\n']);
  assert.equal((await t.alice.get('/v1/unscripted')).status, 404);
});

test('held requests: each waits until its name is released, then its rule goes on; a reset releases every one', async () => {
  await t.control({ script: [
    { path: '/usage/me/summary', hold: 'usage' },
    { path: '/users/me', hold: 'me', status: 502, body: 'held then refused' },
  ] });
  let usage = null;
  const asked = t.alice.get('/usage/me/summary').then((r) => (usage = r));
  const me = t.alice.get('/users/me');
  // The stand-in has the request and holds it.
  for (let i = 0; i < 200 && !(await t.requests()).some((e) => e.path === '/usage/me/summary'); i++) await new Promise((r) => setTimeout(r, 10));
  assert.ok((await t.requests()).some((e) => e.path === '/usage/me/summary' && e.status === null), 'held, unanswered');
  assert.equal(usage, null);
  await t.control({ release: 'usage' });
  assert.equal((await asked).status, 200, 'the route answers once released');
  assert.equal((await t.alice.get('/usage/me/summary')).status, 200, 'a released name holds no later request');
  assert.equal(usage.status, 200);
  await t.control({ reset: true });
  assert.deepEqual(await me.then((r) => [r.status, r.text]), [502, 'held then refused']);
  await assert.rejects(t.control({ release: 7 }), /400/);
});

test('the request log: every request with its user and status, filters, control requests left out', async () => {
  await t.alice.post('/folders', { name: 'F' });
  await t.call('GET', '/folders');
  await t.alice.get('/sessions?limit=5');
  await t.control({ answers: { '/usage/me/summary': { status: 503 } } });
  await t.alice.get('/usage/me/summary');

  const all = await t.requests();
  assert.deepEqual(all.map((e) => [e.method, e.path, e.status, e.uid]), [
    ['POST', '/folders', 200, 'alice'],
    ['GET', '/folders', 401, null],
    ['GET', '/sessions', 200, 'alice'],
    ['GET', '/usage/me/summary', 503, 'alice'],
  ]);
  const [created] = all;
  assert.deepEqual(created.json, { name: 'F' });
  assert.equal(created.resource, 'folders');
  assert.ok(created.headers.some(([k, v]) => k.toLowerCase() === 'authorization' && v === `Bearer ${t.alice.token}`));
  assert.equal(all[2].query, '?limit=5');
  assert.equal(all[3].scripted, true);

  assert.deepEqual((await t.requests('?method=get&path=/folders')).map((e) => e.status), [401]);
  assert.deepEqual((await t.requests('?prefix=/usage')).length, 1);
  assert.deepEqual((await t.requests('?resource=sessions')).map((e) => e.path), ['/sessions']);
  assert.deepEqual((await t.requests(`?since=${all[2].seq}`)).map((e) => e.path), ['/usage/me/summary']);
  await t.control({ clearRequests: true });
  assert.deepEqual(await t.requests(), []);
});

test('earlier control forms: exchange and backend views leave out the sign-in services', async () => {
  const refresh = await t.call('POST', '/securetoken/v1/token?key=local-identity-key', { body: 'grant_type=refresh_token&refresh_token=x', headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  assert.equal(refresh.status, 400);
  await t.call('POST', '/__control/exchange', { body: { answers: { '/__test/a': { status: 201, body: 'made' } }, tokens: ['tok-x'] } });
  assert.equal((await t.call('GET', '/__test/a', { token: 'tok-x' })).status, 201);
  await t.call('POST', '/__control/backend', { body: { users: { alice: { consentRequired: true } }, inject: [{ path: '/users/me', status: 500, times: 1 }] } });
  assert.equal((await t.alice.get('/users/me')).status, 500);
  assert.equal((await t.alice.get('/users/me')).json.consentRequired, true);

  const exchange = (await t.call('GET', '/__control/exchange')).json;
  assert.deepEqual(exchange.requests.map((e) => e.path), ['/__test/a', '/users/me', '/users/me']);
  assert.deepEqual(Object.keys(exchange).sort(), ['connections', 'frames', 'requests', 'storage']);
  const backend = (await t.call('GET', '/__control/backend')).json;
  assert.equal(backend.accounts.alice.consentRequired, true);
  assert.deepEqual(backend.sessions, []);
  assert.equal((await t.call('POST', '/__control/backend/reset')).status, 200);
  assert.deepEqual((await t.call('GET', '/__control/backend')).json.accounts, {});
});

test('control refuses what it does not know, and reset puts everything back', async () => {
  const cases = [
    [{ nonsense: 1 }, /unknown control keys: nonsense/],
    [{ features: { noSuchFeature: true } }, /unknown feature noSuchFeature/],
    [{ script: [{ status: 500 }] }, /needs a path/],
    [{ tokens: { t: 5 } }, /texts expected/],
    [{ seed: { sessions: [{ title: 'no owner' }] } }, /needs owner and title/],
    [[1], /JSON object expected/],
  ];
  for (const [body, error] of cases) {
    const r = await t.call('POST', '/__control', { body });
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.match(r.json.error, error);
  }
  assert.equal((await t.call('POST', '/__control', { body: '{' })).status, 400);

  await t.control({ features: { modelHub: true }, tokens: ['tok-y'], script: [{ path: '/folders', status: 500 }] });
  await t.alice.post('/sessions', { title: 'x' });
  await t.control({ reset: true });
  const fresh = await t.as('alice');
  assert.equal((await fresh.get('/folders')).status, 200);
  assert.deepEqual((await fresh.get('/sessions')).json.items, []);
  assert.equal((await t.call('GET', '/users/me', { token: 'tok-y' })).status, 401);
  assert.equal((await t.call('GET', '/unsloth/gemma-4-E2B-it-GGUF/resolve/main/gemma-4-E2B-it-Q4_0.gguf')).status, 404);
});
