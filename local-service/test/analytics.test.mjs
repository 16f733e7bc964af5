// Usage analytics: the daily timeline of a period and the quiz results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { periodDays } from '../resources/analytics.mjs';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

const DAY = 86_400_000;
const utcMidnight = Date.UTC(new Date().getUTCFullYear(), new Date().getUTCMonth(), new Date().getUTCDate());
const daysAgo = (n, hours = 3) => new Date(utcMidnight - n * DAY + hours * 3_600_000).toISOString();
const dayOf = (n) => daysAgo(n).slice(0, 10);

test('the windows of the periods, today last', () => {
  const at = new Date('2026-02-28T23:30:00Z');
  for (const [period, first, count] of [['week', '2026-02-22', 7], ['month', '2026-01-30', 30], ['year', '2025-02-28', 366]]) {
    const days = periodDays(period, at);
    assert.deepEqual([days[0], days.length, days.at(-1)], [first, count, '2026-02-28'], period);
  }
  const leap = periodDays('year', new Date('2024-02-29T12:00:00Z'));
  assert.deepEqual([leap[0], leap.length], ['2023-02-28', 367]);
});

test('the timeline counts the user’s own sessions and their recording time per day', async () => {
  await t.control({ seed: { sessions: [
    { owner: 'alice', title: 'today', createdAt: daysAgo(0), durationSec: 90 },
    { owner: 'alice', title: 'today too', createdAt: daysAgo(0, 20), durationSec: 30 },
    { owner: 'alice', title: 'six days ago', createdAt: daysAgo(6, 0), durationSec: 600 },
    { owner: 'alice', title: 'a week ago', createdAt: daysAgo(7, 23.99), durationSec: 999 },
    { owner: 'bob', title: 'bob’s', createdAt: daysAgo(0), durationSec: 5, members: [{ uid: 'alice', role: 'viewer' }] },
  ] } });

  const week = (await t.alice.get('/usage/analytics/me/timeline?period=week')).json.timeline;
  assert.deepEqual(week.map((e) => e.date), [6, 5, 4, 3, 2, 1, 0].map(dayOf));
  assert.deepEqual(week[0], { date: dayOf(6), sessionCount: 1, recordingSec: 600 });
  assert.deepEqual(week[6], { date: dayOf(0), sessionCount: 2, recordingSec: 120 });
  assert.equal(week.reduce((n, e) => n + e.sessionCount, 0), 3);

  const month = (await t.alice.get('/usage/analytics/me/timeline')).json.timeline;
  assert.deepEqual([month.length, month[0].date, month[22].sessionCount], [30, dayOf(29), 1]);
  const year = (await t.alice.get('/usage/analytics/me/timeline?period=year')).json.timeline;
  assert.ok(year.length === 366 || year.length === 367);
  assert.equal((await t.bob.get('/usage/analytics/me/timeline?period=week')).json.timeline.at(-1).sessionCount, 1);
  for (const path of ['/usage/analytics/me/timeline?period=day', '/analytics/quiz?period=all']) {
    assert.equal((await t.alice.get(path)).status, 400, path);
  }
});

test('quiz analytics: attempts, completion and the accuracy in percent', async () => {
  const { seed } = await t.control({ seed: { sessions: [{ owner: 'alice', title: 'quiz' }, { owner: 'alice', title: 'other' }] } });
  const [a, b] = seed.sessions;
  const empty = (await t.alice.get('/analytics/quiz')).json;
  assert.deepEqual(empty, { attempts: 0, completedAttempts: 0, completionRate: 0, avgAccuracy: 0, avgAnswered: 0, sessionsWithQuiz: 0, sessionsTested: 0 });
  await t.alice.post(`/sessions/${a}/artifacts/quiz:generate`, {});
  await t.alice.post(`/sessions/${a}/quiz-attempts`, { quizVersion: 1, total: 4, answered: 4, correct: 3, completed: true, durationSec: 0 });
  await t.alice.post(`/sessions/${a}/quiz-attempts`, { quizVersion: 1, total: 2, answered: 2, correct: 1, completed: true, durationSec: 0 });
  await t.alice.post(`/sessions/${b}/quiz-attempts`, { quizVersion: 1, total: 4, answered: 0, correct: 0, completed: false, durationSec: 0 });
  const q = (await t.alice.get('/analytics/quiz?period=month')).json;
  assert.deepEqual(q, { attempts: 3, completedAttempts: 2, completionRate: 2 / 3, avgAccuracy: 62.5, avgAnswered: 2, sessionsWithQuiz: 1, sessionsTested: 2 });
  assert.equal((await t.bob.get('/analytics/quiz')).json.attempts, 0);
});
