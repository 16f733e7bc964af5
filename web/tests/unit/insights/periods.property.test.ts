// The insights' windows, timelines, chart points and axis ticks over generated input, in
// time zones whose clocks change at midnight: consecutive local days up to today, every
// session and second counted once, ticks evenly spaced from zero with one line per label.
import fc from 'fast-check';
import { format } from 'date-fns';
import { describe, expect, it, vi } from 'vitest';
import { buildTimeline, chartPoints, periodDays, periodSummary, type Metric, type Period } from '../../../src/features/insights/lib/periods';
import { axisScale } from '../../../src/features/insights/lib/chart';
import { axisTicks, formatAxis } from '../../../src/features/insights/lib/format';
import { useTimeZone } from '../harness';

const ZONES = ['Asia/Tokyo', 'America/Sao_Paulo', 'America/Santiago', 'Asia/Tehran', 'Pacific/Chatham'];
const PERIODS: Period[] = ['week', 'month', 'year'];
const METRICS: Metric[] = ['recordingSec', 'sessionCount'];
const key = (d: Date) => format(d, 'yyyy-MM-dd');
const DAY = 86_400_000;
const now = fc.integer({ min: Date.UTC(2000, 0, 1), max: Date.UTC(2035, 0, 1) }).map((t) => new Date(t));
/** Sessions created up to 400 days before `at` (and a few after it), some without a readable date. */
const sessionsBefore = (at: Date) =>
  fc.array(
    fc.record({
      createdAt: fc.oneof(fc.integer({ min: -400 * DAY, max: 2 * DAY }).map((d) => new Date(at.getTime() + d).toISOString()), fc.constantFrom('x', null)),
      durationSec: fc.oneof(fc.integer({ min: 0, max: 7200 }), fc.constantFrom(Number.NaN, '60', null)),
    }),
    { maxLength: 30 },
  );

describe.each(ZONES)('in %s', (zone) => {
  it('a window is the consecutive local days up to today: 7, 30, or a year from the same date', () => {
    useTimeZone(zone);
    fc.assert(
      fc.property(now, fc.constantFrom(...PERIODS), (at, period) => {
        const days = periodDays(period, at);
        const keys = days.map(key);
        expect(keys.at(-1)).toBe(key(at));
        // Each is the first instant of its day.
        for (const d of days) expect(key(new Date(d.getTime() - 1))).not.toBe(key(d));
        for (let i = 1; i < keys.length; i++) expect(Date.parse(`${keys[i]}T00:00Z`) - Date.parse(`${keys[i - 1]}T00:00Z`)).toBe(DAY);
        const first = period === 'year' ? `${at.getFullYear() - 1}${key(at).slice(4)}` : null;
        if (period === 'week') expect(keys).toHaveLength(7);
        if (period === 'month') expect(keys).toHaveLength(30);
        if (first && !first.endsWith('02-29')) expect(keys[0]).toBe(first);
      }),
      { numRuns: 60 },
    );
  });

  it('the timeline and the chart points count every session and second of the window once', () => {
    useTimeZone(zone);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    fc.assert(
      fc.property(now.chain((at) => fc.tuple(fc.constant(at), sessionsBefore(at))), fc.constantFrom(...PERIODS), fc.constantFrom(...METRICS), ([at, sessions], period, metric) => {
        const window = new Set(periodDays(period, at).map(key));
        const inWindow = sessions.filter((s) => s.createdAt !== null && s.createdAt !== 'x' && window.has(key(new Date(s.createdAt))));
        const seconds = (list: typeof sessions) => list.reduce((n, s) => n + (typeof s.durationSec === 'number' && Number.isFinite(s.durationSec) ? s.durationSec : 0), 0);
        const timeline = buildTimeline(sessions, period, at);
        const total = (field: 'sessionCount' | 'recordingSec', rows: { sessionCount: number; recordingSec: number }[]) => rows.reduce((n, r) => n + r[field], 0);
        if (sessions.length > 0) {
          expect(timeline.map((e) => e.date)).toEqual([...window]);
          expect(total('sessionCount', timeline)).toBe(inWindow.length);
          expect(total('recordingSec', timeline)).toBe(seconds(inWindow));
        }
        const points = chartPoints(timeline, period, metric);
        expect(total('sessionCount', points)).toBe(total('sessionCount', timeline));
        expect(total('recordingSec', points)).toBe(total('recordingSec', timeline));
        expect(points.map((p) => p.periodStart)).toEqual([...new Set(points.map((p) => p.periodStart))].sort());
        for (const p of points) {
          const [y, m, d] = p.periodStart.split('-').map(Number);
          if (period === 'month') expect(new Date(y, m - 1, d, 12).getDay()).toBe(1);
          if (period === 'year') expect(d).toBe(1);
          expect(p.value).toBe(metric === 'sessionCount' ? p.sessionCount : p.recordingSec);
        }
        const from = periodDays(period, at)[0].getTime();
        const counted = sessions.filter((s) => s.createdAt !== null && s.createdAt !== 'x' && new Date(s.createdAt).getTime() >= from);
        expect(periodSummary(sessions, period, at)).toMatchObject({ sessionCount: counted.length, totalRecordingSec: seconds(counted) });
      }),
      { numRuns: 60 },
    );
  });
});

describe('the axis', () => {
  const largest = fc.oneof(fc.integer({ min: 0, max: 1_000_000 }), fc.double({ min: 0, max: 1e7, noNaN: true }));
  it('ticks run from 0 in steps of 1, 2 or 5 times a power of ten, the last within half a step of the largest value', () => {
    fc.assert(
      fc.property(largest, (v) => {
        const { top, ticks } = axisScale(v);
        const step = ticks[1] - ticks[0];
        expect(ticks[0]).toBe(0);
        expect(ticks.length).toBeGreaterThanOrEqual(2);
        expect(ticks.length).toBeLessThanOrEqual(6);
        ticks.forEach((t, i) => expect(t).toBeCloseTo(i * step, 6));
        const mantissa = step / 10 ** Math.floor(Math.log10(step) + 1e-9);
        expect([1, 2, 5, 10].some((m) => Math.abs(mantissa - m) < 1e-6)).toBe(true);
        expect(top).toBe(ticks.at(-1));
        expect(Math.abs(top - Math.max(v, 1))).toBeLessThanOrEqual(step / 2 + 1e-9 * step);
      }),
    );
  });

  it('one line per label, in rising order, each label that of its value', () => {
    fc.assert(
      fc.property(largest, fc.constantFrom(...METRICS), (v, metric) => {
        const { ticks } = axisScale(v);
        const lines = axisTicks(ticks, metric);
        expect(new Set(lines.map((l) => l.label)).size).toBe(lines.length);
        expect(new Set(lines.map((l) => l.label))).toEqual(new Set(ticks.map((t) => formatAxis(t, metric))));
        for (const l of lines) expect(l.label).toBe(formatAxis(l.value, metric));
        for (let i = 1; i < lines.length; i++) expect(lines[i].value).toBeGreaterThan(lines[i - 1].value);
      }),
    );
  });
});
