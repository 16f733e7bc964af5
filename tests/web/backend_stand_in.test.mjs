// The backend stand-in on its own (with and without the identity stand-in's verifier).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { createApp } = await import(pathToFileURL(path.join(root, 'local-service/server.mjs')).href);

async function startBackend({ verifyIdToken } = {}) {
  const app = createApp();
  for (const f of ['00-control.mjs', '50-backend.mjs', '51-backend-content.mjs']) {
    (await import(pathToFileURL(path.join(root, 'local-service/routes', f)).href)).register(app);
  }
  if (verifyIdToken) app.state.verifyIdToken = verifyIdToken;
  await new Promise((r) => app.server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${app.server.address().port}`;
  const call = async (method, p, { token, body } = {}) => {
    const r = await fetch(origin + p, {
      method,
      headers: token ? { authorization: `Bearer ${token}`, 'content-type': 'application/json' } : {},
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await r.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: r.status, text, json };
  };
  return { app, origin, call, close: () => new Promise((r) => app.server.close(r)) };
}

test('without a verifier only "local-" tokens are accepted; the rest names the user', async () => {
  const b = await startBackend();
  try {
    assert.equal((await b.call('POST', '/users/bootstrap')).status, 401);
    assert.equal((await b.call('POST', '/users/bootstrap', { token: 'local-' })).status, 401);
    assert.equal((await b.call('POST', '/users/bootstrap', { token: 'other' })).status, 401);
    const r = await b.call('POST', '/users/bootstrap', { token: 'local-kim' });
    assert.deepEqual(r.json, { accountId: 'acct-kim', hasUsername: false, username: null });
    assert.equal((await b.call('GET', '/system/status')).status, 200, 'status is readable without a token');
  } finally { await b.close(); }
});

test('with the identity verifier a token counts only when it returns a user', async () => {
  const b = await startBackend({ verifyIdToken: (t) => (t === 'id-good' ? { uid: 'u7', email: 'u7@example.test' } : null) });
  try {
    assert.equal((await b.call('GET', '/users/me', { token: 'local-u7' })).status, 401);
    const me = await b.call('GET', '/users/me', { token: 'id-good' });
    assert.equal(me.status, 200);
    assert.equal(me.json.accountId, 'acct-u7');
    assert.equal(me.json.email, 'u7@example.test');
  } finally { await b.close(); }
});

test('onboarding: consents, user-name rules and conflicts', async () => {
  const b = await startBackend();
  try {
    await b.call('POST', '/__control/backend', { body: { users: { a: { consentRequired: true } } } });
    assert.equal((await b.call('GET', '/users/me', { token: 'local-a' })).json.consentRequired, true);
    assert.equal((await b.call('POST', '/users/me/consents', { token: 'local-a', body: { termsVersion: '2025-01-01', privacyVersion: '2025-01-01', platform: 'desktop' } })).status, 200);
    assert.equal((await b.call('GET', '/users/me', { token: 'local-a' })).json.consentRequired, false);
    assert.equal((await b.call('POST', '/users/claim-username', { token: 'local-a', body: { username: 'AB' } })).status, 400);
    assert.deepEqual((await b.call('POST', '/users/claim-username', { token: 'local-a', body: { username: 'taro_1' } })).json, { username: 'taro_1' });
    assert.equal((await b.call('POST', '/users/claim-username', { token: 'local-b', body: { username: 'taro_1' } })).status, 409);
  } finally { await b.close(); }
});

test('injected answers: status, body, count and drain; then the normal answer again', async () => {
  const b = await startBackend();
  try {
    await b.call('POST', '/__control/backend', { body: { inject: [{ method: 'GET', path: '/users/*', status: 503, body: 'DRAIN in progress', times: 2 }] } });
    for (let i = 0; i < 2; i++) {
      const r = await b.call('GET', '/users/me', { token: 'local-a' });
      assert.equal(r.status, 503);
      assert.equal(r.text, 'DRAIN in progress');
    }
    assert.equal((await b.call('GET', '/users/me', { token: 'local-a' })).status, 200);
    await b.call('POST', '/__control/backend', { body: { heartbeatDrain: true, inject: [{ path: 're:^/sessions/[^/]+$', status: 500, body: { error: 'x' } }] } });
    assert.equal((await b.call('POST', '/presence/heartbeat', { token: 'local-a', body: {} })).json.drainMode, true);
    assert.equal((await b.call('GET', '/sessions/abc', { token: 'local-a' })).status, 500);
    await b.call('POST', '/__control/backend/reset');
    assert.equal((await b.call('GET', '/sessions/abc', { token: 'local-a' })).status, 404);
  } finally { await b.close(); }
});

test('sessions are per account, ids are path segments, folders map sessions', async () => {
  const b = await startBackend();
  try {
    const s = (await b.call('POST', '/sessions', { token: 'local-a', body: { title: '会議 1/2 03:04', mode: 'meeting' } })).json;
    assert.equal((await b.call('GET', `/sessions/${encodeURIComponent(s.id)}`, { token: 'local-b' })).status, 404);
    assert.equal((await b.call('GET', `/sessions/${s.id}`, { token: 'local-a' })).json.title, '会議 1/2 03:04');
    assert.equal((await b.call('GET', '/sessions/a%2Fb', { token: 'local-a' })).status, 404);
    const f = (await b.call('POST', '/folders', { token: 'local-a', body: { name: '定例' } })).json;
    assert.equal((await b.call('PUT', `/sessions/${s.id}/organization`, { token: 'local-a', body: { folderId: f.id } })).status, 200);
    assert.deepEqual((await b.call('GET', `/folders/${f.id}/sessions?limit=100`, { token: 'local-a' })).json.sessions.map((x) => x.id), [s.id]);
    const page = (await b.call('GET', '/sessions?sort=created_at&order=desc&limit=1', { token: 'local-a' })).json;
    assert.equal(page.items.length, 1);
    assert.equal(page.hasMore, false);
    assert.equal((await b.call('POST', `/sessions/${s.id}/share_link`, { token: 'local-a', body: {} })).status, 422);
    assert.equal((await b.call('POST', `/sessions/${s.id}/export`, { token: 'local-a', body: { format: 'pdf' } })).status, 422);
    await b.call('POST', `/sessions/${s.id}:finalize`, { token: 'local-a', body: { generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} } });
    assert.match((await b.call('POST', `/sessions/${s.id}/share_link`, { token: 'local-a', body: {} })).json.url, /\/s\//);
  } finally { await b.close(); }
});
