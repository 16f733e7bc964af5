// Sessions: paging, the session shape, changes and their failure codes, members.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

const day = (d) => `2025-03-${String(d).padStart(2, '0')}T09:00:00.000Z`;

test('the list pages newest first with an opaque cursor; a new session does not shift later pages', async () => {
  // Two sessions share a creation time: the id orders them.
  const titles = [1, 2, 3, 4, 5, 5].map((d, i) => ({ owner: 'alice', title: `s${i}`, id: `id-${i}`, createdAt: day(d) }));
  await t.control({ seed: { sessions: [...titles, { owner: 'bob', title: 'not hers', createdAt: day(9) }] } });

  const seen = [];
  let cursor = null;
  let pages = 0;
  do {
    const page = (await t.alice.get(`/sessions?sort=created_at&order=desc&limit=2${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}`)).json;
    seen.push(...page.items.map((x) => x.title));
    assert.equal(page.hasMore, page.nextCursor !== null);
    cursor = page.nextCursor;
    if (pages++ === 0) await t.alice.post('/sessions', { title: 'made while paging' });
  } while (cursor);
  assert.deepEqual(seen, ['s5', 's4', 's3', 's2', 's1', 's0']);
  assert.equal(pages, 3);

  const firstPage = (await t.alice.get('/sessions?limit=100')).json;
  assert.equal(firstPage.items[0].title, 'made while paging');
  assert.deepEqual([firstPage.items.length, firstPage.hasMore, firstPage.nextCursor], [7, false, null]);
  assert.deepEqual((await t.alice.get('/sessions?mode=meeting')).json.items, []);
  for (const bad of ['limit=0', 'limit=x', 'cursor=not-a-cursor']) assert.equal((await t.alice.get(`/sessions?${bad}`)).status, 400, bad);
});

test('a session as it is answered: owner, folder, audio, transcript and derived fields', async () => {
  const s = (await t.alice.post('/sessions', { title: '講義 4/2 10:00', clientSessionId: 'c-1', mode: 'lecture', transcriptionMode: 'ondevice' })).json;
  assert.equal(s.status, 'recording');
  assert.equal(s.clientSessionId, 'c-1');
  assert.equal(s.ownerUserId, 'alice');
  assert.equal(s.canManage, true);
  assert.deepEqual(s.media, { audio: { status: 'none' } });
  assert.deepEqual(s.derived.summary, { status: 'none' });
  await t.alice.post(`/sessions/${s.id}/transcript`, { transcriptText: 'こんにちは', source: 'device_sherpa', isFinal: true });
  await t.alice.post(`/sessions/${s.id}/transcript_chunks:append`, { chunks: [{ text: 'a' }, { text: 'b' }] });
  const detail = (await t.alice.get(`/sessions/${s.id}`)).json;
  assert.equal(detail.transcriptText, 'こんにちは');
  assert.deepEqual(detail.transcript, { textLength: 5, chunkCount: 2, text: 'こんにちは' });
  assert.equal((await t.alice.get('/sessions')).json.items[0].transcriptText, undefined, 'the list leaves the text out');

  const done = (await t.alice.post(`/sessions/${s.id}:finalize`, { generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} })).json;
  assert.equal(done.session.status, 'finalized');
  await t.alice.post(`/sessions/${s.id}/artifacts/summary:generate`, {});
  const summarised = (await t.alice.get(`/sessions/${s.id}`)).json;
  assert.equal(summarised.derived.summary.status, 'ready');
  assert.match(summarised.derived.summary.markdownCache, /こんにちは/);
});

test('changes to a session and their failure codes', async () => {
  const s = (await t.alice.post('/sessions', { title: 'mine' })).json;
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'bob', title: 'shared', members: [{ uid: 'alice', role: 'viewer' }] }] } });
  const shared = seed.sessions[0];
  const f = (await t.bob.post('/folders', { name: 'B' })).json;

  const cases = [
    ['create without a title', () => t.alice.post('/sessions', { mode: 'meeting' }), 400],
    ["create in another user's folder", () => t.alice.post('/sessions', { title: 'x', folderId: f.id }), 404],
    ['create without a token', () => t.call('POST', '/sessions', { body: { title: 'x' } }), 401],
    ['read an unknown session', () => t.alice.get('/sessions/nope'), 404],
    ["read another user's session", () => t.bob.get(`/sessions/${s.id}`), 404],
    ['an id holding a slash is one segment', () => t.alice.get('/sessions/a%2Fb'), 404],
    ['rename to a number', () => t.alice.patch(`/sessions/${s.id}`, { title: 5 }), 400],
    ['tags that are not texts', () => t.alice.patch(`/sessions/${s.id}/tags`, { tags: [1] }), 400],
    ['notes that are not a text', () => t.alice.patch(`/sessions/${s.id}/notes`, { notes: null }), 400],
    ['a member renames', () => t.alice.patch(`/sessions/${shared}`, { title: 'x' }), 403],
    ['a member deletes', () => t.alice.delete(`/sessions/${shared}`), 403],
    ['a member writes notes', () => t.alice.patch(`/sessions/${shared}/notes`, { notes: 'x' }), 403],
    ['a member reads', () => t.alice.get(`/sessions/${shared}`), 200],
    ["delete another user's session", () => t.bob.delete(`/sessions/${s.id}`), 404],
  ];
  for (const [label, send, status] of cases) assert.equal((await send()).status, status, label);

  const renamed = (await t.alice.patch(`/sessions/${s.id}`, { title: '新しい名前', titleEditedByUser: true, titleSource: 'user', id: 'x', ownerUid: 'bob' })).json;
  assert.deepEqual([renamed.id, renamed.title, renamed.titleEditedByUser, renamed.ownerUserId], [s.id, '新しい名前', true, 'alice']);
  assert.deepEqual((await t.alice.patch(`/sessions/${s.id}/tags`, { tags: ['a', 'b'] })).json.tags, ['a', 'b']);
  assert.equal((await t.alice.patch(`/sessions/${s.id}/notes`, { notes: 'メモ' })).json.notes, 'メモ');

  const listed = (await t.alice.get('/sessions')).json.items;
  assert.deepEqual(listed.map((x) => [x.title, x.canManage, x.isOwner]).sort(), [['shared', false, false], ['新しい名前', true, true]]);

  assert.equal((await t.alice.delete(`/sessions/${s.id}`)).status, 200);
  assert.equal((await t.alice.delete(`/sessions/${s.id}`)).status, 404, 'a second delete finds nothing');
  assert.equal((await t.alice.get(`/sessions/${s.id}/transcript`)).status, 404);
});

test('batch delete removes what the user owns and names what it skipped', async () => {
  const a = (await t.alice.post('/sessions', { title: 'a' })).json;
  const b = (await t.alice.post('/sessions', { title: 'b' })).json;
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'bob', title: 'shared', members: [{ uid: 'alice', role: 'viewer' }] }] } });
  const r = (await t.alice.post('/sessions:batch-delete', { ids: [a.id, seed.sessions[0], 'nope'], session_ids: [a.id, seed.sessions[0], 'nope'] })).json;
  assert.deepEqual(r, { deleted: 1, skipped: [seed.sessions[0], 'nope'] });
  assert.deepEqual((await t.alice.get('/sessions')).json.items.map((x) => x.id).sort(), [b.id, seed.sessions[0]].sort());
  assert.equal((await t.alice.post('/sessions:batch-delete', {})).status, 400);
});

test('search matches titles, within a folder when one is named, on both paths', async () => {
  const f = (await t.alice.post('/folders', { name: 'F' })).json;
  await t.control({ seed: { sessions: [
    { owner: 'alice', title: '週次定例 1', folderId: f.id }, { owner: 'alice', title: '週次定例 2' }, { owner: 'alice', title: '講義' },
  ] } });
  for (const path of ['/search/sessions', '/sessions/search']) {
    assert.deepEqual((await t.alice.get(`${path}?q=${encodeURIComponent('週次')}`)).json.items.map((x) => x.title).sort(), ['週次定例 1', '週次定例 2']);
    assert.deepEqual((await t.alice.get(`${path}?q=${encodeURIComponent('週次')}&folder_id=${f.id}`)).json.items.map((x) => x.title), ['週次定例 1']);
  }
});

// The calendar asks for the days of this machine's time zone, where it runs beside the stand-in.
test('a month of sessions: from_date and to_date take whole days of the local time zone', async (c) => {
  const at = ['2026-01-31T23:59:59.999Z', '2026-02-01T00:00:00.000Z', '2026-02-14T09:00:00+09:00', '2026-02-28T23:59:59.999Z',
    '2026-03-01T00:00:00.000Z', '2026-02-28T20:00:00.000Z'];
  await t.control({ seed: { sessions: at.map((createdAt, i) => ({ owner: 'alice', title: `s${i}`, createdAt })) } });
  const saved = process.env.TZ;
  c.after(() => { if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved; });
  const cases = [
    // Tokyo: 23:59 UTC on 31 January is 08:59 on 1 February; 20:00 UTC on 28 February is 05:00 on 1 March.
    { tz: 'Asia/Tokyo', february: ['s2', 's1', 's0'], firstTwo: ['s2', 's1'], march: ['s4', 's3', 's5'] },
    { tz: 'UTC', february: ['s3', 's5', 's2', 's1'], firstTwo: ['s3', 's5'], march: ['s4'] },
    // New York: 00:00 UTC on 1 March is 19:00 on 28 February.
    { tz: 'America/New_York', february: ['s4', 's3', 's5', 's2'], firstTwo: ['s4', 's3'], march: [] },
  ];
  for (const { tz, february, firstTwo, march } of cases) {
    process.env.TZ = tz;
    const month = (await t.alice.get('/sessions?sort=created_at&order=desc&from_date=2026-02-01&to_date=2026-02-28&limit=100')).json;
    assert.deepEqual(month.items.map((s) => s.title), february, tz);
    const page = (await t.alice.get('/sessions?from_date=2026-02-01&to_date=2026-02-28&limit=2')).json;
    assert.deepEqual([page.items.map((s) => s.title), page.hasMore], [firstTwo, true], tz);
    assert.deepEqual((await t.alice.get('/sessions?from_date=2026-03-01')).json.items.map((s) => s.title), march, tz);
  }
  for (const bad of ['from_date=2026-2-1', 'to_date=', 'to_date=28.02.2026']) assert.equal((await t.alice.get(`/sessions?${bad}`)).status, 400, bad);
});

test('a few thousand sessions: the list and the search page through all of them', async () => {
  const sessions = Array.from({ length: 3000 }, (_, i) => ({
    owner: 'alice', id: `s-${String(i).padStart(4, '0')}`, title: i % 3 === 0 ? `定例 ${i}` : `講義 ${i}`,
    createdAt: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString(),
  }));
  await t.control({ seed: { sessions } });
  const walk = async (path) => {
    const ids = [];
    for (let cursor = null, first = true; first || cursor; first = false) {
      const page = (await t.alice.get(`${path}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}`)).json;
      ids.push(...page.items.map((x) => x.id));
      cursor = page.nextCursor;
    }
    return ids;
  };
  const listed = await walk('/sessions?limit=100');
  assert.equal(listed.length, 3000);
  assert.deepEqual(listed.slice(0, 2), ['s-2999', 's-2998']);
  const found = await walk(`/search/sessions?q=${encodeURIComponent('定例')}`);
  assert.equal(found.length, 1000);
  assert.equal(new Set(found).size, 1000);
  const first = (await t.alice.get(`/sessions/search?q=${encodeURIComponent('定例')}`)).json;
  assert.deepEqual([first.items.length, first.hasMore], [100, true], 'a search answers 100 at a time');
  assert.equal((await t.alice.get('/search/sessions?q=x&cursor=bad')).status, 400);
});
