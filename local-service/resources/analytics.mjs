// The signed-in user's activity: the daily timeline of a period and the quiz results.
//
//   GET /usage/analytics/me/timeline?period=week|month|year (month when absent)
//       { timeline: [{ date "yyyy-MM-dd", sessionCount, recordingSec }] }: one entry per
//       day of the period up to today (the last 7 days; today and the 29 before; from the
//       same date a year ago), counting the user's own sessions by their creation day; days
//       of this machine's time zone, as the page beside the stand-in names them
//   GET /analytics/quiz?period  { attempts, completedAttempts, completionRate (0-1),
//       avgAccuracy (percent), avgAnswered, sessionsWithQuiz, sessionsTested } over every
//       attempt of the user (POST /sessions/{id}/quiz-attempts, resources/artifacts.mjs)
// Failures: 400 for a period other than week, month or year.
import { localDay, sessionsOf } from '../lib/records.mjs';

const PERIODS = new Set(['week', 'month', 'year']);
// The local days of a period, first to today, as "yyyy-MM-dd". Days step by the
// calendar (noon to noon), so a day of 23 or 25 hours is still one day.
export function periodDays(period, now = new Date()) {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
  const day = new Date(today);
  if (period === 'year') {
    day.setFullYear(day.getFullYear() - 1);
    if (day.getDate() !== today.getDate()) day.setDate(0); // 29 February → 28 February
  } else {
    day.setDate(day.getDate() - (period === 'week' ? 6 : 29));
  }
  const days = [];
  for (; day <= today; day.setDate(day.getDate() + 1)) days.push(localDay(day.toISOString()));
  return days;
}

// The period of the query, or the 400 answer for an unknown one.
const periodOf = (c, fallback) => {
  const p = c.query.get('period') ?? fallback;
  return p === null || PERIODS.has(p) ? [p, null] : [null, [400, { error: 'period must be week, month or year' }]];
};

export default {
  name: 'analytics',

  mount(r, svc) {
    const { store } = svc;

    r.get('/usage/analytics/me/timeline', (c) => {
      const [period, fail] = periodOf(c, 'month');
      if (fail) return fail;
      const timeline = periodDays(period).map((date) => ({ date, sessionCount: 0, recordingSec: 0 }));
      const byDate = new Map(timeline.map((e) => [e.date, e]));
      for (const s of sessionsOf(store, c.user)) {
        const entry = s.ownerUid === c.user.uid && byDate.get(localDay(s.createdAt));
        if (!entry) continue;
        entry.sessionCount += 1;
        entry.recordingSec += s.durationSec ?? 0;
      }
      return [200, { timeline }];
    });

    r.get('/analytics/quiz', (c) => {
      const [, fail] = periodOf(c, null);
      if (fail) return fail;
      const list = store.table('quizAttempts')[c.user.uid] ?? [];
      const done = list.filter((a) => a.completed);
      const mean = (xs) => (xs.length ? xs.reduce((n, x) => n + x, 0) / xs.length : 0);
      const withQuiz = Object.entries(store.table('artifacts'))
        .filter(([sid, a]) => a.quiz && store.table('sessions')[sid]?.ownerUid === c.user.uid).length;
      return [200, {
        attempts: list.length,
        completedAttempts: done.length,
        completionRate: list.length ? done.length / list.length : 0,
        avgAccuracy: mean(done.map((a) => (a.total ? (100 * a.correct) / a.total : 0))),
        avgAnswered: mean(list.map((a) => a.answered ?? 0)),
        sessionsWithQuiz: withQuiz,
        sessionsTested: new Set(list.map((a) => a.sessionId)).size,
      }];
    });
  },
};
