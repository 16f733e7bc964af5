import { useEffect, useMemo, useState } from 'react';
import { getQuizAnalytics, getSessions, getUsageTimeline } from '../../../api/operations';
import { useRead } from '../../../api/query';
import { clock } from '../../../lib/clock';
import {
  EMPTY_SUMMARY,
  chartPoints,
  chooseTimeline,
  hasActivity,
  periodSummary,
  topicSummaryOf,
  totalsDiffer,
  type ActivitySession,
  type Metric,
  type Period,
} from '../lib/periods';

export type QuizAnalytics = Awaited<ReturnType<typeof getQuizAnalytics>>;
export type ChartType = 'bar' | 'line';

const logged = <T>(what: string, read: () => Promise<T>) => async (): Promise<T> => {
  try {
    return await read();
  } catch (e) {
    console.error(`[InsightsPage] ${what} read failed:`, e);
    throw e;
  }
};

async function readSessions(): Promise<ActivitySession[]> {
  const sessions = (await getSessions(undefined, undefined, undefined, 200)).items as ActivitySession[];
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
  return sessions;
}

/**
 * The view's state: the period's three reads, each on its own. The counters need the
 * sessions; the chart the timeline, or the sessions when the timeline has nothing; the
 * quiz card its analytics. What was read is shown, each failure in its own place.
 */
export function useInsights() {
  const [period, setPeriod] = useState<Period>('month');
  const [metric, setMetric] = useState<Metric>('recordingSec');
  const [chartType, setChartType] = useState<ChartType>('bar');
  const [selected, setSelected] = useState<number | null>(null);

  const quiz = useRead(['analytics', 'quiz', period], logged('quiz', () => getQuizAnalytics(period)));
  const timeline = useRead(['analytics', 'timeline', period], logged('timeline', () => getUsageTimeline(period)));
  const sessions = useRead(['sessions', 'insights'], logged('sessions', readSessions));

  useEffect(() => setSelected(null), [period]);

  const summary = useMemo(() => (sessions.data ? periodSummary(sessions.data, period, clock.date()) : EMPTY_SUMMARY), [sessions.data, period]);
  // The chart's timeline: null while it cannot be told (not read, or built from sessions that failed).
  const chartTimeline = useMemo(() => {
    if (!timeline.data) return null;
    if (hasActivity(timeline.data)) return timeline.data;
    return sessions.data ? chooseTimeline(timeline.data, sessions.data, period, clock.date()) : null;
  }, [timeline.data, sessions.data, period]);
  const points = useMemo(() => (chartTimeline ? chartPoints(chartTimeline, period, metric) : []), [chartTimeline, period, metric]);
  // The counters come from the sessions, a chart of the backend's timeline from the backend.
  const sourcesDiffer = sessions.status === 'data' && chartTimeline !== null && chartTimeline === timeline.data && totalsDiffer(summary, points);

  return {
    period, setPeriod, metric, setMetric, chartType, setChartType,
    quiz, timeline, sessions, summary, points, sourcesDiffer,
    chartReady: chartTimeline !== null,
    loading: sessions.status === 'pending' || timeline.status === 'pending',
    selected: selected !== null && selected < points.length ? selected : null,
    setSelected,
  };
}
