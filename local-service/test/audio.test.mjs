// Audio: the upload in two steps around a signed PUT, and playback of what was uploaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import { useStandIn, wav } from './helpers.mjs';

const t = useStandIn();

const sha = (b) => createHash('sha256').update(b).digest('hex');
const local = (url) => { const u = new URL(url); return u.pathname + u.search; };

async function upload(caller, id, bytes) {
  const prep = (await caller.post(`/sessions/${id}/audio:prepareUpload`, { codec: 'pcm_s16le', contentType: 'audio/wav', fileSize: bytes.length, sampleRate: 16000 })).json;
  const put = await t.call('PUT', local(prep.uploadUrl), { body: bytes, headers: { ...prep.headers, 'content-type': 'audio/wav' } });
  assert.equal(put.status, 200);
  return { prep, commit: await caller.post(`/sessions/${id}/audio:commit`, { storagePath: prep.storagePath, sizeBytes: bytes.length,
    expectedSizeBytes: bytes.length, expectedPayloadSha256: sha(bytes), contentType: 'audio/wav' }) };
}

test('a session has no audio URL until its recording is committed; then playback serves those bytes', async () => {
  const s = (await t.alice.post('/sessions', { title: 'rec' })).json;
  assert.deepEqual((await t.alice.get(`/sessions/${s.id}/audio?purpose=playback`)).json, { audioUrl: null });

  const bytes = wav(1.5);
  const { commit } = await upload(t.alice, s.id, bytes);
  assert.equal(commit.status, 200);
  const { audioUrl } = (await t.alice.get(`/sessions/${s.id}/audio?purpose=playback`)).json;
  const played = await t.call('GET', local(audioUrl));
  assert.equal(played.status, 200);
  assert.equal(played.headers.get('content-type'), 'audio/wav');
  assert.ok(played.bytes.equals(bytes));
  const range = await t.call('GET', local(audioUrl), { headers: { range: 'bytes=44-47' } });
  assert.deepEqual([range.status, range.headers.get('content-range')], [206, `bytes 44-47/${bytes.length}`]);
  assert.ok(range.bytes.equals(bytes.subarray(44, 48)));
  assert.equal((await t.call('GET', local(audioUrl), { headers: { range: `bytes=${bytes.length}-` } })).status, 416);

  const view = (await t.alice.get(`/sessions/${s.id}`)).json;
  assert.deepEqual(view.media.audio, { status: 'ready', durationSec: 1.5, sizeBytes: bytes.length });
  assert.equal(view.durationSec, 1.5);

  // A second recording replaces the first.
  const again = wav(0.5);
  await upload(t.alice, s.id, again);
  const second = (await t.alice.get(`/sessions/${s.id}/audio`)).json.audioUrl;
  assert.notEqual(second, audioUrl);
  assert.ok((await t.call('GET', local(second))).bytes.equals(again));
  assert.equal((await t.call('GET', local(audioUrl))).status, 404);
});

test('upload failures: signature, digest, content type, commit mismatch, access', async () => {
  const s = (await t.alice.post('/sessions', { title: 'rec' })).json;
  const prep = (await t.alice.post(`/sessions/${s.id}/audio:prepareUpload`, { contentType: 'audio/wav', fileSize: 4 })).json;
  const url = new URL(prep.uploadUrl);
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'bob', title: 'shared', members: [{ uid: 'alice', role: 'viewer' }] }] } });
  const cases = [
    ['a wrong signature', () => t.call('PUT', `${url.pathname}?sig=nope`, { body: Buffer.from('abcd') }), 403],
    ["another key's signature", () => t.call('PUT', `/__storage/audio/other.wav${url.search}`, { body: Buffer.from('abcd') }), 403],
    ['a wrong digest header', () => t.call('PUT', local(prep.uploadUrl), { body: Buffer.from('abcd'), headers: { 'x-content-sha256': sha('x') } }), 400],
    ['prepare with a type that is neither audio nor video', () => t.alice.post(`/sessions/${s.id}/audio:prepareUpload`, { contentType: 'text/plain', fileSize: 4 }), 400],
    ['commit before the PUT', () => t.alice.post(`/sessions/${s.id}/audio:commit`, { storagePath: prep.storagePath, expectedSizeBytes: 4, expectedPayloadSha256: sha('abcd') }), 404],
    ['prepare for a shared session', () => t.alice.post(`/sessions/${seed.sessions[0]}/audio:prepareUpload`, { contentType: 'audio/wav', fileSize: 4 }), 403],
    ["prepare for another user's session", () => t.bob.post(`/sessions/${s.id}/audio:prepareUpload`, { contentType: 'audio/wav', fileSize: 4 }), 404],
    ["playback of another user's session", () => t.bob.get(`/sessions/${s.id}/audio`), 404],
    ['prepare without a token', () => t.call('POST', `/sessions/${s.id}/audio:prepareUpload`, { body: { contentType: 'audio/wav', fileSize: 4 } }), 401],
  ];
  for (const [label, send, status] of cases) assert.equal((await send()).status, status, label);

  assert.equal((await t.call('PUT', local(prep.uploadUrl), { body: Buffer.from('abcd') })).status, 200);
  const mismatch = await t.alice.post(`/sessions/${s.id}/audio:commit`, { storagePath: prep.storagePath, expectedSizeBytes: 4, expectedPayloadSha256: sha('abce') });
  assert.equal(mismatch.status, 409);
  assert.deepEqual((await t.alice.get(`/sessions/${s.id}/audio`)).json, { audioUrl: null }, 'a refused commit attaches nothing');
});

test('an upload for an id that names no session is stored but attached to nothing', async () => {
  const { commit } = await upload(t.alice, 'no-such-session', Buffer.from('hello'));
  assert.equal(commit.status, 200);
  assert.equal((await t.alice.get('/sessions/no-such-session/audio')).status, 404);
});

test('an upload its caller cancels halfway stores nothing, and the service goes on', async () => {
  const prep = (await t.alice.post('/sessions/cut/audio:prepareUpload', { contentType: 'audio/wav', fileSize: 1 << 20 })).json;
  const url = new URL(prep.uploadUrl);
  await new Promise((resolve) => {
    const req = http.request({ host: url.hostname, port: url.port, path: url.pathname + url.search, method: 'PUT',
      headers: { ...prep.headers, 'content-type': 'audio/wav', 'content-length': 1 << 20 } });
    req.on('error', () => resolve());
    req.write(Buffer.alloc(1000));
    setTimeout(() => { req.destroy(); resolve(); }, 50);
  });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal((await t.call('GET', '/__health')).status, 200);
  const commit = await t.alice.post('/sessions/cut/audio:commit', { storagePath: prep.storagePath, expectedSizeBytes: 1 << 20,
    expectedPayloadSha256: sha(Buffer.alloc(1 << 20)) });
  assert.equal(commit.status, 404, 'nothing was stored');
});
