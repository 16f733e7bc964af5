// Artifacts and jobs: generations that move through their states, held and advanced by
// the control endpoint; seeded sessions with artifacts, turns and a recording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEvents, until, useStandIn } from './helpers.mjs';

const t = useStandIn();

const statusOf = async (id, type) => (await t.alice.get(`/sessions/${id}/artifacts/${type}`)).json?.status;

test('a held summary generation goes pending, running, ready step by step, keeping the earlier summary meanwhile', async () => {
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'alice', title: 'g', transcript: '予算を決めた\n次回は来週\n資料を送る',
    artifacts: { summary_v2: { status: 'ready', summary: { overview: '前の要約' } } } }] } });
  const [id] = seed.sessions;
  const events = await openEvents(t.origin, t.alice.token);
  await events.send({ action: 'subscribe', sessionId: id });
  await t.control({ jobs: { hold: true } });
  assert.equal((await t.alice.post(`/sessions/${id}/artifacts/summary:generate`, {})).status, 200);
  const v2 = (await t.alice.get(`/sessions/${id}/artifacts/summary_v2`)).json;
  assert.deepEqual([v2.status, v2.summary.overview], ['pending', '前の要約']);
  assert.equal(await statusOf(id, 'playlist'), 'pending');

  await t.control({ jobs: { advance: 1 } });
  assert.equal(await statusOf(id, 'summary_v2'), 'running');
  await t.control({ jobs: { advance: true } });
  const done = (await t.alice.get(`/sessions/${id}/artifacts/summary_v2`)).json;
  assert.equal(done.status, 'ready');
  assert.deepEqual(done.summary.items.map((i) => [i.category, i.text, i.evidence[0].text]),
    [['fact', '予算を決めた', '予算を決めた'], ['decision', '次回は来週', '次回は来週'], ['todo', '資料を送る', '資料を送る']]);
  assert.equal(await statusOf(id, 'playlist'), 'completed');
  assert.equal((await t.alice.get(`/sessions/${id}/artifacts/summary`)).json.result.json.bottomLine, '予算を決めた');
  assert.match((await t.alice.get(`/sessions/${id}/artifacts/summary_quick`)).json.result.markdown, /## 重要ポイント\n- 予算を決めた/);
  const fields = ['summary_v2', 'summary', 'summary_quick', 'playlist'];
  for (let i = 0; i < 3; i++) assert.deepEqual(await events.next(), { event: 'artifacts.updated', sessionId: id, fields });
  events.close();
});

test('jobs run on their own timer; a failure is scripted for the next generation', async () => {
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'alice', title: 'q', transcript: 'これは講義です' }] } });
  const [id] = seed.sessions;
  await t.control({ jobs: { stepMs: 20 } });
  const job = (await t.alice.post('/jobs', { scope: { type: 'session', session_id: id }, type: 'quiz.generate' })).json;
  assert.equal(job.status, 'queued');
  assert.equal(job.id, job.jobId);
  await until(async () => (await t.alice.get(`/jobs/${job.jobId}`)).json.status === 'succeeded', 'the job to succeed');
  const quiz = (await t.alice.get(`/sessions/${id}/artifacts/quiz`)).json;
  assert.equal(quiz.status, 'ready');
  assert.match(quiz.result.markdown, /^## Q1\n/);
  assert.equal(quiz.result.json.questions[0].answer, 'A');

  await t.control({ jobs: { stepMs: 0, fail: 'モデルが応答しません' } });
  await t.alice.post(`/sessions/${id}/artifacts/quiz:generate`, {});
  const failed = (await t.alice.get(`/sessions/${id}/artifacts/quiz`)).json;
  assert.deepEqual([failed.status, failed.errorReason], ['failed', 'モデルが応答しません']);
  await t.alice.post(`/sessions/${id}/artifacts/quiz:generate`, {});
  assert.equal(await statusOf(id, 'quiz'), 'ready', 'the failure was for one generation');
  assert.equal((await t.bob.post('/jobs', { scope: { type: 'session', session_id: id }, type: 'quiz.generate' })).status, 404);
});

test('a seeded session answers its artifacts, turns in start order and a signed recording', async () => {
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'alice', title: 'rich', audioSeconds: 2,
    turns: [{ startMs: 5000, text: 'b' }, { startMs: 0, text: 'a' }], artifacts: { playlist: { status: 'completed', items: [{ startSec: 1 }] } } }] } });
  const [id] = seed.sessions;
  assert.deepEqual((await t.alice.get(`/sessions/${id}/turns`)).json.turns.map((x) => x.text), ['a', 'b']);
  assert.equal(await statusOf(id, 'playlist'), 'completed');
  assert.equal((await t.alice.get(`/sessions/${id}`)).json.durationSec, 2);
  const { audioUrl } = (await t.alice.get(`/sessions/${id}/audio?purpose=playback`)).json;
  const u = new URL(audioUrl);
  assert.equal((await t.call('GET', u.pathname + u.search)).bytes.length, 44 + 2 * 16000 * 2);
  const tampered = u.search.replace(/sig=([0-9a-f])/, (_, c) => `sig=${c === '0' ? '1' : '0'}`);
  for (const query of ['', tampered]) assert.equal((await t.call('GET', u.pathname + query)).status, 403, query || 'unsigned');
});
