// Users, system documents and the model hub's switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

test('onboarding: bootstrap, consents, user-name rules and conflicts', async () => {
  await t.control({ users: { alice: { consentRequired: true } } });
  assert.deepEqual((await t.alice.post('/users/bootstrap', {})).json, { accountId: 'acct-alice', hasUsername: false, username: null });
  assert.equal((await t.alice.get('/users/me')).json.consentRequired, true);
  assert.equal((await t.alice.post('/users/me/consents', { termsVersion: '2025-01-01' })).status, 400);
  assert.equal((await t.alice.post('/users/me/consents', { termsVersion: '2025-01-01', privacyVersion: '2025-01-01', platform: 'desktop' })).status, 200);
  assert.equal((await t.alice.get('/users/me')).json.consentRequired, false);
  assert.equal((await t.alice.post('/users/claim-username', { username: 'AB' })).status, 400);
  assert.deepEqual((await t.alice.post('/users/claim-username', { username: 'taro_1' })).json, { username: 'taro_1' });
  assert.equal((await t.bob.post('/users/claim-username', { username: 'taro_1' })).status, 409);
});

test('system documents and presence follow their control keys', async () => {
  await t.control({ status: { mode: 'maintenance' }, heartbeatDrain: true, publicStatus: { ok: false } });
  assert.deepEqual((await t.call('GET', '/system/status')).json, { mode: 'maintenance' });
  assert.equal((await t.alice.post('/presence/heartbeat', {})).json.drainMode, true);
  const pub = await t.call('GET', '/public/status.json');
  assert.deepEqual([pub.status, pub.headers.get('access-control-allow-origin')], [200, '*']);
  await t.control({ reset: true });
  assert.equal((await t.call('GET', '/public/status.json')).status, 404);
});

test('the model hub serves its test files only while the test feature is on', async () => {
  const file = '/unsloth/gemma-4-E2B-it-GGUF/resolve/main/gemma-4-E2B-it-Q4_0.gguf';
  assert.equal((await t.call('GET', file)).status, 404);
  await t.control({ features: { modelHub: true } });
  const r = await t.call('GET', `/hub/len-10${file}`);
  assert.deepEqual([r.status, [...r.bytes]], [200, [0, 7, 14, 21, 28, 35, 42, 49, 56, 63]]);
  assert.equal((await t.call('GET', '/gguf-org/gemma-4-e2b-it-gguf/resolve/main/mmproj-gemma-4-e2b-it-q4_0.gguf')).bytes.length, 4096);
});
