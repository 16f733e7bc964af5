// The calendar's rules: the month grid, the per-day index and the texts of the day
// list and the search results. Every date is a local date.
import { addDays, endOfMonth, endOfWeek, format, startOfMonth, startOfWeek } from 'date-fns';
import { ja } from 'date-fns/locale';
import { shortDuration } from '../../../lib/sessionRow';

/** Column headings, Sunday first. */
export const WEEKDAY_NAMES = ['日', '月', '火', '水', '木', '金', '土'] as const;

/** The page asks for at most this many sessions of a month. */
export const MONTH_LIMIT = 100;

/** "yyyy-MM-dd" of a local date. */
export const dayKey = (d: Date): string => format(d, 'yyyy-MM-dd');

/** The local instant of an ISO text, or null when it does not parse. */
export function parseTime(text: string | null | undefined): Date | null {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The weeks on display for the month holding `shown`: Sunday to Saturday, seven days each. */
export function monthWeeks(shown: Date): Date[][] {
  const first = startOfWeek(startOfMonth(shown), { weekStartsOn: 0 });
  const last = endOfWeek(endOfMonth(shown), { weekStartsOn: 0 });
  const weeks: Date[][] = [];
  for (let day = first; day <= last; day = addDays(day, 7)) {
    weeks.push(Array.from({ length: 7 }, (_, i) => addDays(day, i)));
  }
  return weeks;
}

/** The month's first and last day as the `from_date` and `to_date` of the month read. */
export function monthRange(shown: Date): { from: string; to: string } {
  return { from: dayKey(startOfMonth(shown)), to: dayKey(endOfMonth(shown)) };
}

/** Sessions grouped by the local date of `createdAt`, each group in list order. */
export function sessionsByDay<T extends { createdAt?: string | null }>(sessions: T[]): Map<string, T[]> {
  const index = new Map<string, T[]>();
  for (const s of sessions) {
    const at = parseTime(s.createdAt);
    if (!at) continue;
    const key = dayKey(at);
    const group = index.get(key);
    if (group) group.push(s);
    else index.set(key, [s]);
  }
  return index;
}

/** "2026年2月". */
export const monthHeading = (d: Date): string => format(d, 'yyyy年M月', { locale: ja });

/** "2月28日 (土)". */
export const dayHeading = (d: Date): string => format(d, 'M月d日 (E)', { locale: ja });

/** The day list's line under a title: "HH:mm", with " / " and the session's length when there is a duration. */
export function dayEntryTime(s: { createdAt?: string | null; durationSec?: number | null }): string {
  const at = parseTime(s.createdAt);
  const time = at ? format(at, 'HH:mm') : '';
  const length = shortDuration(s.durationSec);
  return length ? `${time} / ${length}` : time;
}

/** A search result's creation time, "2026年2月28日 23:59". */
export function resultTime(createdAt: string | null | undefined): string {
  const at = parseTime(createdAt);
  return at ? format(at, 'yyyy年M月d日 HH:mm', { locale: ja }) : '';
}
