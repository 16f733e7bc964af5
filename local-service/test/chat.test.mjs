// The chat stream's events and endings, the candidate sessions, the profile and usage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

// The JSON payloads of the `data: ` blocks of a server-sent-event body, in order.
const events = (text) => text.split('\n\n').filter((b) => b.startsWith('data: ')).map((b) => JSON.parse(b.slice(6)));

test('the stream: meta with the sessions it used, tokens that make the text, and each ending', async () => {
  const s = (await t.alice.post('/sessions', { title: '週次定例' })).json;
  const other = (await t.bob.post('/sessions', { title: 'bob only' })).json;
  const body = { message: '決定事項は？', ui_scope: 'global_all', current_session_id: s.id, recent_session_ids: [s.id, other.id],
    history: [], conversation_state: { turns: 2, mine: 'x' } };
  const r = await t.alice.post('/v1/chat/stream', body);
  assert.equal(r.headers.get('content-type'), 'text/event-stream');
  const all = events(r.text);
  assert.deepEqual(all[0], { type: 'meta', used_sessions: [{ session_id: s.id, title: '週次定例' }], used_search: false });
  const done = all.at(-1);
  assert.equal(done.type, 'done');
  assert.equal(all.slice(1, -1).map((e) => e.text).join(''), done.full_text);
  assert.match(done.full_text, /^## 「決定事項は？」について\n/);
  assert.match(done.full_text, /\n- 週次定例\n/);
  assert.deepEqual(done.conversation_state, { turns: 3, mine: 'x', active_session_id: s.id, active_session_title: '週次定例' });
  assert.equal(done.conversation_summary_next, '決定事項は？');

  const endings = [
    [{ end: 'bare-done' }, { type: 'done' }],
    [{ end: 'error', errorMessage: 'quota exceeded' }, { type: 'error', message: 'quota exceeded' }],
    [{ end: 'none' }, { type: 'token', text: 'す。' }],
  ];
  for (const [chat, last] of endings) {
    await t.control({ chat: { ...chat, answer: 'はいです。', pieceSize: 3 } });
    const e = events((await t.alice.post('/v1/chat/stream', { message: 'q' })).text);
    assert.deepEqual(e.slice(1).map((x) => x.text ?? x.type), ['はいで', 'す。', ...(chat.end === 'none' ? [] : [last.type])], chat.end);
    assert.deepEqual(e.at(-1), last, chat.end);
  }
  assert.equal((await t.alice.post('/v1/chat/stream', { message: '  ' })).status, 400);
  assert.equal((await t.control({ chat: { end: 'later' } }).catch((e) => e.message)).includes('400'), true);
});

test('candidates: sessions whose title the question names, the current one first; none for other users', async () => {
  const a = (await t.alice.post('/sessions', { title: '予算会議' })).json;
  const b = (await t.alice.post('/sessions', { title: '予算レビュー' })).json;
  await t.alice.post('/sessions', { title: '雑談' });
  const ask = (who, message, current) => who.post('/v1/chat/candidates', { message, current_session_id: current, recent_session_ids: [] });
  const r = (await ask(t.alice, '予算について', a.id)).json;
  assert.deepEqual(r, { primary_session: { session_id: a.id, title: '予算会議' }, alternative_sessions: [{ session_id: b.id, title: '予算レビュー' }] });
  assert.deepEqual((await ask(t.alice, 'hello', undefined)).json, { primary_session: null, alternative_sessions: [] });
  assert.deepEqual((await ask(t.bob, '予算', undefined)).json.primary_session, null);
});

test('the profile keeps both instructions per user; usage counts the own sessions and their seconds', async () => {
  assert.deepEqual((await t.alice.get('/users/me/profile')).json, { customSummaryPrompt: null, customQuizPrompt: null });
  await t.alice.patch('/users/me/profile', { customSummaryPrompt: '要点', customQuizPrompt: '' });
  assert.deepEqual((await t.alice.get('/users/me/profile')).json, { customSummaryPrompt: '要点', customQuizPrompt: '' });
  assert.deepEqual((await t.bob.get('/users/me/profile')).json.customSummaryPrompt, null);
  await t.control({ seed: { sessions: [{ owner: 'alice', title: 'a', durationSec: 3720 }, { owner: 'alice', title: 'b', durationSec: 60 }] } });
  const u = (await t.alice.get('/usage/me/summary')).json;
  assert.deepEqual([u.sessionCount, u.totalRecordingSec], [2, 3780]);
  assert.equal((await t.bob.get('/usage/me/summary')).json.sessionCount, 0);
});
