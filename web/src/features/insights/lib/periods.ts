// Periods of the insights view: their windows of local dates, the timeline built from
// the sessions, the period's counters and the chart points of a timeline.
import { eachDayOfInterval, format, startOfDay, subDays, subYears } from 'date-fns';
import { ja } from 'date-fns/locale';
import type { TimelineEntry } from '../../../api/operations';

export type Period = 'week' | 'month' | 'year';
export type Metric = 'recordingSec' | 'sessionCount';

/** P: the period as the counters and the overview name it. */
export const PERIOD_WORD: Record<Period, string> = { week: '今週', month: '今月', year: '今年' };

/** The fields of a session record the view reads, each under either of its keys. */
export interface ActivitySession {
  title?: unknown;
  status?: unknown;
  createdAt?: unknown;
  created_at?: unknown;
  durationSec?: unknown;
  duration_sec?: unknown;
  topicSummary?: unknown;
  topic_summary?: unknown;
}

export interface PeriodSummary {
  sessionCount: number;
  totalRecordingSec: number;
  summaryCount: number;
  quizCount: number;
}

export const EMPTY_SUMMARY: PeriodSummary = { sessionCount: 0, totalRecordingSec: 0, summaryCount: 0, quizCount: 0 };

export interface ChartPoint {
  id: string;
  /** The point's key: its day, the Monday of its week or the first day of its month. */
  periodStart: string;
  periodLabel: string;
  /** The recording seconds or the session count, by the metric. */
  value: number;
  sessionCount: number;
  recordingSec: number;
  /** Change against the previous point. */
  deltaRatio?: number;
}

const dayKey = (d: Date) => format(d, 'yyyy-MM-dd');

export function createdOf(s: ActivitySession): Date | null {
  const v = s.createdAt ?? s.created_at;
  if (typeof v !== 'string' && typeof v !== 'number') return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function durationOf(s: ActivitySession): number {
  const v = s.durationSec ?? s.duration_sec;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export const topicSummaryOf = (s: ActivitySession): unknown => s.topicSummary ?? s.topic_summary;

/**
 * The local days of a period, first to today: the last 7 days (week), today and the
 * 29 days before (month), or from the same date a year ago (year).
 */
export function periodDays(period: Period, now: Date): Date[] {
  const today = startOfDay(now);
  const first = period === 'week' ? subDays(today, 6) : period === 'month' ? subDays(today, 29) : subYears(today, 1);
  return eachDayOfInterval({ start: first, end: today });
}

/** One entry per day of the window, counting the sessions created on it; nothing without sessions. */
export function buildTimeline(sessions: ActivitySession[], period: Period, now: Date): TimelineEntry[] {
  if (sessions.length === 0) return [];
  const buckets = periodDays(period, now).map((d) => ({ date: dayKey(d), sessionCount: 0, recordingSec: 0 }));
  const byDate = new Map(buckets.map((b) => [b.date, b]));
  let matched = 0;
  for (const s of sessions) {
    const at = createdOf(s);
    const bucket = at && byDate.get(dayKey(at));
    if (!bucket) continue;
    bucket.sessionCount += 1;
    bucket.recordingSec += durationOf(s);
    matched += 1;
  }
  console.info('[buildTimeline] buckets:', buckets.length, 'sessions matched:', matched, '/', sessions.length);
  return buckets;
}

/** The counters over the sessions created at or after local midnight of the window's first day. */
export function periodSummary(sessions: ActivitySession[], period: Period, now: Date): PeriodSummary {
  const from = periodDays(period, now)[0].getTime();
  const summary = { ...EMPTY_SUMMARY };
  for (const s of sessions) {
    const at = createdOf(s);
    if (!at || at.getTime() < from) continue;
    const status = typeof s.status === 'string' ? s.status : '';
    summary.sessionCount += 1;
    summary.totalRecordingSec += durationOf(s);
    if (status.includes('要約') || topicSummaryOf(s)) summary.summaryCount += 1;
    if (status.includes('テスト')) summary.quizCount += 1;
  }
  return summary;
}

/** The backend's timeline when it holds any activity, else the one built from the sessions. */
/** Whether a timeline has any session or recording time. */
export const hasActivity = (timeline: TimelineEntry[]): boolean => timeline.some((e) => e.sessionCount > 0 || e.recordingSec > 0);

export function chooseTimeline(backend: TimelineEntry[], sessions: ActivitySession[], period: Period, now: Date): TimelineEntry[] {
  return hasActivity(backend) ? backend : buildTimeline(sessions, period, now);
}

/** A local date from "yyyy-MM-dd", or null. */
function parseDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return dayKey(d) === text ? d : null;
}

/** The Monday of the week holding `d` (a Sunday belongs to the week begun six days before). */
const mondayOf = (d: Date) => subDays(d, (d.getDay() + 6) % 7);

/** The timeline as chart points: per day (week), per Monday week (month) or per month (year). */
export function chartPoints(timeline: TimelineEntry[], period: Period, metric: Metric): ChartPoint[] {
  const groups = new Map<string, { label: string; sessionCount: number; recordingSec: number }>();
  const days: { key: string; label: string; e: TimelineEntry }[] = [];
  for (const e of timeline) {
    const d = parseDay(e.date);
    if (!d) continue;
    if (period === 'week') {
      days.push({ key: e.date, label: format(d, 'M/d(E)', { locale: ja }), e });
      continue;
    }
    const start = period === 'month' ? mondayOf(d) : new Date(d.getFullYear(), d.getMonth(), 1);
    const key = dayKey(start);
    const label = period === 'month' ? `${start.getMonth() + 1}/${start.getDate()}週` : `${start.getMonth() + 1}月`;
    const g = groups.get(key) ?? { label, sessionCount: 0, recordingSec: 0 };
    g.sessionCount += e.sessionCount;
    g.recordingSec += e.recordingSec;
    groups.set(key, g);
  }
  const rows =
    period === 'week'
      ? days.map(({ key, label, e }) => ({ key, label, sessionCount: e.sessionCount, recordingSec: e.recordingSec }))
      : [...groups.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([key, g]) => ({ key, ...g }));
  const points: ChartPoint[] = [];
  for (const r of rows) {
    const value = metric === 'recordingSec' ? r.recordingSec : r.sessionCount;
    const previous = points.length > 0 ? points[points.length - 1].value : undefined;
    points.push({
      id: r.key,
      periodStart: r.key,
      periodLabel: r.label,
      value,
      sessionCount: r.sessionCount,
      recordingSec: r.recordingSec,
      deltaRatio: deltaRatio(previous, value),
    });
  }
  return points;
}

/** Whether the chart's points add up to other totals than the counters (the two are read from different sources). */
export function totalsDiffer(summary: PeriodSummary, points: ChartPoint[]): boolean {
  const sessions = points.reduce((n, p) => n + p.sessionCount, 0);
  const seconds = points.reduce((n, p) => n + p.recordingSec, 0);
  return sessions !== summary.sessionCount || seconds !== summary.totalRecordingSec;
}

/** (value − previous) ÷ previous; 1 for a rise from zero; absent otherwise and for the first point. */
export function deltaRatio(previous: number | undefined, value: number): number | undefined {
  if (previous === undefined) return undefined;
  if (previous > 0) return (value - previous) / previous;
  return value > 0 ? 1 : undefined;
}
