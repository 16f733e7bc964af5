import { describe, expect, it } from 'vitest';
import {
  dayEntryTime,
  dayHeading,
  dayKey,
  monthHeading,
  monthRange,
  monthWeeks,
  resultTime,
  sessionsByDay,
} from '../../../src/features/calendar/lib/calendar';
import { useTimeZone } from '../harness';

describe('month grid', () => {
  it.each([
    ['2026-02-14', 4, '2026-02-01', '2026-02-28'], // starts on a Sunday, 28 days
    ['2026-08-31', 6, '2026-07-26', '2026-09-05'], // starts on a Saturday, 31 days
    ['2025-11-01', 6, '2025-10-26', '2025-12-06'], // starts on a Saturday, 30 days
    ['2026-03-01', 5, '2026-03-01', '2026-04-04'],
  ])('%s: %i weeks from %s to %s, Sunday to Saturday', (shown, rows, first, last) => {
    const weeks = monthWeeks(new Date(`${shown}T12:00:00`));
    expect(weeks).toHaveLength(rows);
    expect(dayKey(weeks[0][0])).toBe(first);
    expect(dayKey(weeks[rows - 1][6])).toBe(last);
    for (const w of weeks) {
      expect(w).toHaveLength(7);
      expect([w[0].getDay(), w[6].getDay()]).toEqual([0, 6]);
    }
  });

  it('keeps whole days across a change to summer time', () => {
    useTimeZone('America/New_York'); // 2026-03-08 has 23 hours
    const days = monthWeeks(new Date(2026, 2, 15)).flat().map(dayKey);
    expect(days.slice(7, 10)).toEqual(['2026-03-08', '2026-03-09', '2026-03-10']);
    expect(new Set(days).size).toBe(days.length);
  });
});

describe('month range and texts', () => {
  it.each([
    ['2026-02-14T12:00', '2026-02-01', '2026-02-28', '2026年2月'],
    ['2024-02-01T00:00', '2024-02-01', '2024-02-29', '2024年2月'],
    ['2026-12-31T23:59', '2026-12-01', '2026-12-31', '2026年12月'],
  ])('%s → %s … %s, %s', (shown, from, to, heading) => {
    expect(monthRange(new Date(shown))).toEqual({ from, to });
    expect(monthHeading(new Date(shown))).toBe(heading);
  });

  it('names the day, its entries and the search results', () => {
    expect(dayHeading(new Date(2026, 1, 28))).toBe('2月28日 (土)');
    expect(dayHeading(new Date(2026, 2, 1))).toBe('3月1日 (日)');
    const at = new Date(2026, 1, 28, 9, 5).toISOString();
    expect(dayEntryTime({ createdAt: at, durationSec: 179 })).toBe('09:05 / 2分');
    expect(dayEntryTime({ createdAt: at, durationSec: 17 })).toBe('09:05 / 17秒');
    expect(dayEntryTime({ createdAt: at, durationSec: 0 })).toBe('09:05');
    expect(dayEntryTime({ createdAt: at })).toBe('09:05');
    expect(resultTime(at)).toBe('2026年2月28日 09:05');
    expect(resultTime('not a date')).toBe('');
  });
});

describe('per-day index', () => {
  it.each([
    // A session at 23:59 local time counts on that day, whatever its UTC date.
    ['America/New_York', '2026-02-28T23:59:00-05:00', '2026-02-28', '23:59'],
    ['Asia/Tokyo', '2026-02-28T23:59:00+09:00', '2026-02-28', '23:59'],
    ['Asia/Tokyo', '2026-02-28T15:30:00Z', '2026-03-01', '00:30'],
  ])('in %s, %s is on %s at %s', (tz, createdAt, day, time) => {
    useTimeZone(tz);
    const index = sessionsByDay([{ id: 'a', createdAt }]);
    expect([...index.keys()]).toEqual([day]);
    expect(dayEntryTime({ createdAt })).toBe(time);
  });

  it('groups in list order and leaves out sessions without a readable date', () => {
    const at = (d: number, h: number) => new Date(2026, 1, d, h).toISOString();
    const list = [
      { id: 'late', createdAt: at(3, 20) },
      { id: 'other', createdAt: at(2, 9) },
      { id: 'early', createdAt: at(3, 8) },
      { id: 'none' },
      { id: 'bad', createdAt: 'yesterday' },
    ];
    const index = sessionsByDay(list);
    expect([...index.entries()].map(([k, v]) => [k, v.map((s) => s.id)])).toEqual([
      ['2026-02-03', ['late', 'early']],
      ['2026-02-02', ['other']],
    ]);
  });
});
