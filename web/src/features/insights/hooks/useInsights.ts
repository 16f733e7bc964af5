import { useEffect, useMemo, useState } from 'react';
import { getQuizAnalytics, getSessions, getUsageTimeline, type TimelineEntry } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import { clock } from '../../../lib/clock';
import {
  EMPTY_SUMMARY,
  chartPoints,
  chooseTimeline,
  periodSummary,
  topicSummaryOf,
  type ActivitySession,
  type Metric,
  type Period,
  type PeriodSummary,
} from '../lib/periods';

export type QuizAnalytics = Awaited<ReturnType<typeof getQuizAnalytics>>;
export type ChartType = 'bar' | 'line';

/** The failure text of each read that failed. */
export interface InsightsFailures {
  quiz?: string;
  timeline?: string;
  sessions?: string;
}

export interface InsightsData {
  quiz: QuizAnalytics | null;
  timeline: TimelineEntry[];
  summary: PeriodSummary;
  failed: InsightsFailures;
}

const EMPTY: InsightsData = { quiz: null, timeline: [], summary: EMPTY_SUMMARY, failed: {} };

/** The three reads of a period, each failing on its own, and what the view computes from them. */
export async function loadInsights(period: Period, now: Date): Promise<InsightsData> {
  const failed: InsightsFailures = {};
  const orElse = <T>(read: keyof InsightsFailures, value: T) => (e: unknown): T => {
    console.error(`[InsightsPage] ${read} read failed:`, e);
    failed[read] = errorMessage(e);
    return value;
  };
  const [quiz, backendTimeline, sessions] = await Promise.all([
    getQuizAnalytics(period).catch(orElse('quiz', null)),
    getUsageTimeline(period).catch(orElse<TimelineEntry[]>('timeline', [])),
    getSessions(undefined, undefined, undefined, 200).then((page) => page.items as ActivitySession[], orElse<ActivitySession[]>('sessions', [])),
  ]);
  if (sessions.length > 0) {
    console.info(
      '[InsightsPage] session status values:',
      sessions.slice(0, 10).map((s) => ({
        title: String(s.title ?? '').slice(0, 20),
        status: s.status,
        hasTopicSummary: Boolean(topicSummaryOf(s)),
      })),
    );
  }
  return {
    quiz,
    timeline: chooseTimeline(backendTimeline, sessions, period, now),
    summary: periodSummary(sessions, period, now),
    failed,
  };
}

/**
 * The view's state. A period's reply is applied only while that period is still
 * shown: a change of period makes every reply of the one before stale.
 */
export function useInsights() {
  const [period, setPeriod] = useState<Period>('month');
  const [metric, setMetric] = useState<Metric>('recordingSec');
  const [chartType, setChartType] = useState<ChartType>('bar');
  const [data, setData] = useState<InsightsData & { period: Period }>({ ...EMPTY, period });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [reads, setReads] = useState(0);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    setSelected(null);
    loadInsights(period, clock.date())
      .then(
        (d) => current && setData({ ...d, period }),
        (e: unknown) => {
          if (!current) return;
          setData({ ...EMPTY, period });
          setError(e instanceof Error ? e.message : String(e));
        },
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [period, reads]);

  const points = useMemo(() => chartPoints(data.timeline, data.period, metric), [data, metric]);

  return {
    period, setPeriod, metric, setMetric, chartType, setChartType,
    quiz: data.quiz, summary: data.summary, failed: data.failed, points, loading, error, clearError: () => setError(null),
    reload: () => setReads((n) => n + 1),
    selected: selected !== null && selected < points.length ? selected : null,
    setSelected,
  };
}
