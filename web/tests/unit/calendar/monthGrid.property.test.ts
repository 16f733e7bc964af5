// The calendar's month grid and day index over generated months, in time zones whose
// clocks change at midnight: every day of the month once, whole weeks from Sunday, and
// each session under the local day it was made.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { dayKey, monthRange, monthWeeks, sessionsByDay } from '../../../src/features/calendar/lib/calendar';
import { useTimeZone } from '../harness';

// Zones with summer time that begins or ends at midnight, an offset of minutes, and none.
const ZONES = ['Asia/Tokyo', 'America/Sao_Paulo', 'America/Santiago', 'Asia/Tehran', 'Pacific/Chatham', 'America/New_York', 'UTC'];
const month = fc.record({ year: fc.integer({ min: 1990, max: 2040 }), month: fc.integer({ min: 0, max: 11 }), day: fc.integer({ min: 1, max: 31 }) });
// Instants from 1990 to 2040.
const instant = fc.integer({ min: Date.UTC(1990, 0, 1), max: Date.UTC(2040, 0, 1) });

/** "yyyy-MM-dd" of the n-th day of the month, by the calendar (not by the clock). */
const calendarDay = (y: number, m: number, d: number) => new Date(Date.UTC(y, m, d)).toISOString().slice(0, 10);

describe.each(ZONES)('in %s', (zone) => {
  it('the grid holds every day of the month once, in whole weeks from Sunday to Saturday', () => {
    useTimeZone(zone);
    fc.assert(
      fc.property(month, ({ year, month: m, day }) => {
        const shown = new Date(year, m, Math.min(day, 28), 12);
        const weeks = monthWeeks(shown);
        const days = weeks.flat();
        const keys = days.map(dayKey);
        const length = new Date(Date.UTC(year, m + 1, 0)).getUTCDate();
        const lead = new Date(Date.UTC(year, m, 1)).getUTCDay();
        // Consecutive calendar days from the Sunday on or before the 1st.
        expect(keys).toEqual(Array.from({ length: weeks.length * 7 }, (_, i) => calendarDay(year, m, 1 - lead + i)));
        expect(weeks.length).toBe(Math.ceil((lead + length) / 7));
        for (const w of weeks) expect(w.map((d) => d.getDay())).toEqual([0, 1, 2, 3, 4, 5, 6]);
        expect(new Set(keys).size).toBe(keys.length);
        const { from, to } = monthRange(shown);
        expect([from, to]).toEqual([calendarDay(year, m, 1), calendarDay(year, m, length)]);
      }),
      { numRuns: 150 },
    );
  });

  it('each session is under the local day of its creation, in list order; unreadable ones nowhere', () => {
    useTimeZone(zone);
    const created = fc.oneof(instant.map((t) => new Date(t).toISOString()), fc.constantFrom('', 'x', '2025-13-40', null, undefined));
    fc.assert(
      fc.property(fc.array(created, { maxLength: 20 }), (stamps) => {
        const sessions = stamps.map((createdAt, i) => ({ id: i, createdAt }));
        const index = sessionsByDay(sessions);
        const readable = sessions.filter((s) => s.createdAt && !Number.isNaN(new Date(s.createdAt).getTime()));
        expect([...index.values()].flat().sort((a, b) => a.id - b.id)).toEqual(readable);
        for (const [key, group] of index) {
          expect(group.map((s) => s.id)).toEqual([...group.map((s) => s.id)].sort((a, b) => a - b));
          for (const s of group) expect(dayKey(new Date(s.createdAt!))).toBe(key);
        }
      }),
      { numRuns: 100 },
    );
  });
});
