// Usage analytics: the daily timeline of a period and the quiz results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { periodDays } from '../resources/analytics.mjs';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

// The stand-in names its days in this machine's time zone, as the page beside it does.
// Runs `fn` with TZ set to `tz`.
async function inZone(tz, fn) {
  const saved = process.env.TZ;
  process.env.TZ = tz;
  try {
    return await fn();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

const pad = (n) => String(n).padStart(2, '0');
// The local time `hours` into the day `n` days before today, as ISO, and that day's date.
const daysAgo = (n, hours = 3) => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - n, 0, hours * 60).toISOString();
};
const dayOf = (n) => {
  const now = new Date();
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - n, 12);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

test('the windows of the periods, today last, in local days', async () => {
  const at = new Date('2026-02-28T23:30:00Z');
  const cases = [
    ['UTC', [['week', '2026-02-22', 7], ['month', '2026-01-30', 30], ['year', '2025-02-28', 366]], '2026-02-28'],
    // 08:30 on 1 March in Tokyo.
    ['Asia/Tokyo', [['week', '2026-02-23', 7], ['month', '2026-01-31', 30], ['year', '2025-03-01', 366]], '2026-03-01'],
  ];
  for (const [tz, periods, today] of cases) {
    await inZone(tz, () => {
      for (const [period, first, count] of periods) {
        const days = periodDays(period, at);
        assert.deepEqual([days[0], days.length, days.at(-1)], [first, count, today], `${tz} ${period}`);
        assert.equal(new Set(days).size, days.length, `${tz} ${period}: each day once`);
      }
    });
  }
  // A spring-forward day (23 hours) and a fall-back day (25 hours) are one day each.
  await inZone('America/New_York', () => {
    const march = periodDays('month', new Date('2026-03-20T12:00:00-04:00'));
    assert.deepEqual([march[0], march.length, march.includes('2026-03-08'), march.at(-1)], ['2026-02-19', 30, true, '2026-03-20']);
    const november = periodDays('week', new Date('2026-11-03T12:00:00-05:00'));
    assert.deepEqual(november, ['2026-10-28', '2026-10-29', '2026-10-30', '2026-10-31', '2026-11-01', '2026-11-02', '2026-11-03']);
  });
  await inZone('UTC', () => {
    const leap = periodDays('year', new Date('2024-02-29T12:00:00Z'));
    assert.deepEqual([leap[0], leap.length], ['2023-02-28', 367]);
  });
});

test('the timeline counts the user’s own sessions and their recording time per day', () => inZone('UTC', async () => {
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
}));

// 05:00 in Tokyo is 20:00 UTC the day before: the session is today's there.
test('the timeline takes the days of the local time zone', () => inZone('Asia/Tokyo', async () => {
  await t.control({ seed: { sessions: [
    { owner: 'alice', title: 'early', createdAt: daysAgo(0, 5), durationSec: 60 },
    { owner: 'alice', title: 'late yesterday', createdAt: daysAgo(1, 23.5), durationSec: 30 },
  ] } });
  const week = (await t.alice.get('/usage/analytics/me/timeline?period=week')).json.timeline;
  assert.deepEqual(week.slice(-2), [{ date: dayOf(1), sessionCount: 1, recordingSec: 30 }, { date: dayOf(0), sessionCount: 1, recordingSec: 60 }]);
}));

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
