// Folders and the filing of sessions: the answers and failure codes the folder store maps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

test('folder create, rename and delete: answers and failure codes', async () => {
  const weekly = (await t.alice.post('/folders', { name: '  週次  PM定例 ' })).json;
  assert.equal(weekly.name, '週次 PM定例', 'the name is stored normalised');
  const other = (await t.alice.post('/folders', { name: 'Other' })).json;
  const bobs = (await t.bob.post('/folders', { name: 'Bob' })).json;

  const cases = [
    ['create without a name', () => t.alice.post('/folders', {}), 400],
    ['create with a blank name', () => t.alice.post('/folders', { name: ' \t ' }), 400],
    ['create a duplicate after normalising', () => t.alice.post('/folders', { name: '週次 pm定例' }), 409],
    ['another user may use the same name', () => t.bob.post('/folders', { name: '週次 PM定例' }), 200],
    ['rename to a duplicate', () => t.alice.patch(`/folders/${other.id}`, { name: '週次\u3000 PM定例' }), 409],
    ['rename to its own name in another case', () => t.alice.patch(`/folders/${weekly.id}`, { name: '週次 pm定例' }), 200],
    ['rename to a blank name', () => t.alice.patch(`/folders/${other.id}`, { name: '' }), 400],
    ['rename an unknown folder', () => t.alice.patch('/folders/nope', { name: 'x' }), 404],
    ["rename another user's folder", () => t.alice.patch(`/folders/${bobs.id}`, { name: 'x' }), 404],
    ['delete an unknown folder', () => t.alice.delete('/folders/nope'), 404],
    ["delete another user's folder", () => t.alice.delete(`/folders/${bobs.id}`), 404],
    ['create without a token', () => t.call('POST', '/folders', { body: { name: 'x' } }), 401],
  ];
  for (const [label, send, status] of cases) assert.equal((await send()).status, status, label);

  const dup = await t.alice.post('/folders', { name: 'OTHER' });
  assert.match(dup.json.error, /"Other" already exists/);
  assert.deepEqual((await t.alice.get('/folders')).json.folders.map((f) => f.name).sort(), ['Other', '週次 pm定例']);
  assert.equal((await t.alice.delete(`/folders/${other.id}`)).status, 200);
  assert.equal((await t.alice.delete(`/folders/${other.id}`)).status, 404, 'a second delete finds nothing');
});

test('filing sessions: assign, unassign, folder reads and their failure codes', async () => {
  const f = (await t.alice.post('/folders', { name: '定例' })).json;
  const bobsFolder = (await t.bob.post('/folders', { name: 'Bob' })).json;
  const s = (await t.alice.post('/sessions', { title: '会議 1/2 03:04', mode: 'meeting' })).json;
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'bob', title: 'shared', members: [{ uid: 'alice', role: 'viewer' }] }] } });
  const shared = seed.sessions[0];

  const org = (id) => `/sessions/${encodeURIComponent(id)}/organization`;
  const cases = [
    ['an unknown folder', () => t.alice.put(org(s.id), { folderId: 'nope' }), 404],
    ["another user's folder", () => t.alice.put(org(s.id), { folderId: bobsFolder.id }), 404],
    ['an unknown session', () => t.alice.put(org('nope'), { folderId: f.id }), 404],
    ["another user's session", () => t.bob.put(org(s.id), { folderId: bobsFolder.id }), 404],
    ['a session shared with the user', () => t.alice.put(org(shared), { folderId: f.id }), 403],
    ['no folderId', () => t.alice.put(org(s.id), {}), 400],
    ['a body that is not JSON', () => t.call('PUT', org(s.id), { token: t.alice.token, body: '{folderId' }), 400],
  ];
  for (const [label, send, status] of cases) assert.equal((await send()).status, status, label);

  assert.deepEqual((await t.alice.put(org(s.id), { folderId: f.id })).json, { folderId: f.id, folderName: '定例' });
  assert.deepEqual((await t.alice.get(org(s.id))).json, { folderId: f.id, folderName: '定例' });
  const listed = (await t.alice.get(`/folders/${f.id}/sessions?limit=100`)).json;
  assert.deepEqual(listed.sessions.map((x) => [x.id, x.folderId, x.folderName]), [[s.id, f.id, '定例']]);
  assert.equal((await t.alice.get(`/sessions/${s.id}`)).json.folderName, '定例');
  assert.equal((await t.alice.get('/folders/nope/sessions')).status, 404);
  assert.equal((await t.bob.get(`/folders/${f.id}/sessions`)).status, 404);
  assert.deepEqual((await t.alice.get(org(shared))).json, { folderId: null, folderName: null }, 'a member sees no folder of the owner');

  assert.deepEqual((await t.alice.put(org(s.id), { folderId: null })).json, { folderId: null, folderName: null });
  assert.deepEqual((await t.alice.get(`/folders/${f.id}/sessions`)).json.sessions, []);

  // Deleting a folder leaves its sessions unfiled.
  await t.alice.put(org(s.id), { folderId: f.id });
  assert.equal((await t.alice.delete(`/folders/${f.id}`)).status, 200);
  assert.deepEqual((await t.alice.get(org(s.id))).json, { folderId: null, folderName: null });
});

test('a folder lists at most `limit` sessions, newest first', async () => {
  const f = (await t.alice.post('/folders', { name: 'F' })).json;
  await t.control({ seed: { sessions: [1, 2, 3].map((d) => ({ owner: 'alice', title: `s${d}`, folderId: f.id, createdAt: `2025-01-0${d}T00:00:00.000Z` })) } });
  const page = (await t.alice.get(`/folders/${f.id}/sessions?limit=2`)).json;
  assert.deepEqual(page.sessions.map((x) => x.title), ['s3', 's2']);
  assert.equal(page.hasMore, true);
  assert.equal((await t.alice.get(`/folders/${f.id}/sessions?limit=0`)).status, 400);
});
