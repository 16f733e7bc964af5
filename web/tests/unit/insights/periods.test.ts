import { describe, expect, it } from 'vitest';
import {
  buildTimeline,
  chartPoints,
  chooseTimeline,
  periodDays,
  periodSummary,
  type Period,
} from '../../../src/features/insights/lib/periods';
import { formatChange } from '../../../src/features/insights/lib/format';
import { useTimeZone } from '../harness';

const key = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h);
const entries = (dates: string[], sec = (i: number) => i * 60) =>
  dates.map((date, i) => ({ date, sessionCount: 1, recordingSec: sec(i) }));

describe('windows', () => {
  it.each<[Period, string, string, number]>([
    ['week', '2026-02-28T23:59', '2026-02-22', 7],
    ['month', '2026-02-28T00:00', '2026-01-30', 30],
    ['year', '2026-02-28T12:00', '2025-02-28', 366],
    ['year', '2024-02-29T12:00', '2023-02-28', 367],
  ])('%s up to %s starts on %s with %i days, today last', (period, at, first, count) => {
    const now = new Date(at);
    const days = periodDays(period, now);
    expect([key(days[0]), days.length, key(days[days.length - 1])]).toEqual([first, count, key(now)]);
    expect(days.every((d) => d.getHours() === 0)).toBe(true);
  });

  it('counts the sessions from local midnight of the first day on', () => {
    useTimeZone('America/New_York');
    const now = local(2026, 3, 10, 9);
    const first = local(2026, 3, 4, 0).getTime();
    const sessions = [
      { createdAt: new Date(first).toISOString(), durationSec: 60, status: '要約済み' },
      { createdAt: new Date(first - 1).toISOString(), durationSec: 600, status: 'テスト済み' },
      { created_at: new Date(first + 5000).toISOString(), duration_sec: 30, topic_summary: '議題', status: 'テスト完了' },
      { createdAt: local(2026, 3, 9).toISOString(), topicSummary: '', status: 'finalized' },
      { durationSec: 900 },
    ];
    expect(periodSummary(sessions, 'week', now)).toEqual({ sessionCount: 3, totalRecordingSec: 90, summaryCount: 2, quizCount: 1 });
  });
});

describe('timeline built from the sessions', () => {
  const now = local(2026, 2, 28, 18);
  const sessions = [
    { createdAt: local(2026, 2, 28, 9).toISOString(), durationSec: 120 },
    { created_at: local(2026, 2, 28, 23).toISOString(), duration_sec: 60 },
    { createdAt: local(2026, 2, 22, 0).toISOString() },
    { createdAt: local(2026, 2, 21, 23).toISOString(), durationSec: 999 },
    { title: 'no date' },
  ];

  it('has one bucket per day of the window and counts what falls into them', () => {
    const t = buildTimeline(sessions, 'week', now);
    expect(t.map((e) => e.date)).toEqual(['2026-02-22', '2026-02-23', '2026-02-24', '2026-02-25', '2026-02-26', '2026-02-27', '2026-02-28']);
    expect(t[0]).toEqual({ date: '2026-02-22', sessionCount: 1, recordingSec: 0 });
    expect(t[6]).toEqual({ date: '2026-02-28', sessionCount: 2, recordingSec: 180 });
    expect(buildTimeline([], 'week', now)).toEqual([]);
  });

  it('replaces a backend timeline of zeros, and only that', () => {
    const zeros = entries(['2026-02-27', '2026-02-28']).map((e) => ({ ...e, sessionCount: 0, recordingSec: 0 }));
    expect(chooseTimeline(zeros, sessions, 'week', now)).toEqual(buildTimeline(sessions, 'week', now));
    expect(chooseTimeline([], sessions, 'week', now)).toHaveLength(7);
    expect(chooseTimeline(zeros, [], 'week', now)).toEqual([]);
    const busy = [{ date: '2026-02-28', sessionCount: 0, recordingSec: 5 }];
    expect(chooseTimeline(busy, sessions, 'week', now)).toBe(busy);
  });
});

describe('chart points', () => {
  it('week: one point per entry, labelled with its weekday', () => {
    const p = chartPoints(entries(['2026-02-28', '2026-03-01']), 'week', 'recordingSec');
    expect(p.map((x) => [x.periodStart, x.periodLabel, x.value])).toEqual([
      ['2026-02-28', '2/28(土)', 0],
      ['2026-03-01', '3/1(日)', 60],
    ]);
  });

  it('month: weeks from Monday, a Sunday in the week begun six days before', () => {
    const t = entries(['2026-03-02', '2026-02-23', '2026-03-01', '2026-03-08'], () => 100);
    const p = chartPoints(t, 'month', 'sessionCount');
    expect(p.map((x) => [x.periodStart, x.periodLabel, x.sessionCount, x.recordingSec, x.value])).toEqual([
      ['2026-02-23', '2/23週', 2, 200, 2],
      ['2026-03-02', '3/2週', 2, 200, 2],
    ]);
  });

  it.each([
    ['2026-03-02', 6], // the window starts on a Sunday
    ['2026-03-03', 5],
    ['2026-03-04', 5],
    ['2026-03-08', 5],
  ])('month: 30 days up to %s make %i weekly points, each on its Monday', (today, count) => {
    const timeline = periodDays('month', new Date(`${today}T12:00:00`)).map((d) => ({ date: key(d), sessionCount: 1, recordingSec: 60 }));
    const p = chartPoints(timeline, 'month', 'sessionCount');
    expect(p).toHaveLength(count);
    for (const x of p) {
      const [y, m, d] = x.periodStart.split('-').map(Number);
      expect(new Date(y, m - 1, d).getDay()).toBe(1);
      expect(x.periodLabel).toBe(`${m}/${d}週`);
    }
    expect(p.reduce((n, x) => n + x.sessionCount, 0)).toBe(30);
  });

  it('year: calendar months in order', () => {
    const p = chartPoints(entries(['2026-02-03', '2025-12-31', '2026-02-28', 'junk', '2026-13-01']), 'year', 'sessionCount');
    expect(p.map((x) => [x.periodStart, x.periodLabel, x.value])).toEqual([
      ['2025-12-01', '12月', 1],
      ['2026-02-01', '2月', 2],
    ]);
  });

  it('changes: none first, +100% after zero, none from zero to zero', () => {
    const t = [0, 0, 300, 300, 0, 0, 150].map((recordingSec, i) => ({ date: `2026-02-0${i + 1}`, sessionCount: 0, recordingSec }));
    const deltas = chartPoints(t, 'week', 'recordingSec').map((x) => x.deltaRatio);
    expect(deltas).toEqual([undefined, undefined, 1, 0, -1, undefined, 1]);
    expect(formatChange(deltas[2]!)).toBe('+100%');
  });
});
