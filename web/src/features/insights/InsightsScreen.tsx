import { ReadFailed, Spinner } from '../../ui';
import { ChartCard, Counters, DetailCard, OverviewCard, QuizCard } from './components/Cards';
import { Segmented } from './components/Segmented';
import { useInsights } from './hooks/useInsights';
import type { Metric, Period } from './lib/periods';

const SOURCES_TEXT = '上の数値はセッション一覧（新しい200件まで）から、グラフと概要はサーバーの利用統計から集計しているため、値が異なることがあります。';

const METRICS: { value: Metric; label: string }[] = [
  { value: 'recordingSec', label: '録音時間' },
  { value: 'sessionCount', label: 'セッション数' },
];
const PERIODS: { value: Period; label: string }[] = [
  { value: 'week', label: '週' },
  { value: 'month', label: '月' },
  { value: 'year', label: '年' },
];

/**
 * The insights section: counters, the chart with its overview, quiz results and the
 * ranking. Each read's failure takes the place of what is made from it (the counters
 * from the sessions, the chart from the timeline, the quiz card from its analytics).
 */
export function InsightsScreen() {
  const v = useInsights();
  return (
    <div className="flex flex-col gap-5 p-6" data-no-drag data-testid="insights">
      <header className="flex flex-wrap items-center gap-3">
        <h1 className="mr-auto font-display text-2xl font-semibold">インサイト</h1>
        <Segmented label="指標" options={METRICS} value={v.metric} onChange={v.setMetric} />
        <Segmented label="期間" options={PERIODS} value={v.period} onChange={v.setPeriod} />
      </header>
      {v.loading ? (
        <Spinner className="py-16" />
      ) : (
        <>
          {v.sessions.status === 'failed' ? (
            <ReadFailed read={v.sessions} title="インサイトを読み込めませんでした" />
          ) : (
            <Counters period={v.period} summary={v.summary} />
          )}
          {v.sourcesDiffer && (
            <p className="-mt-3 text-ds-xs text-text-tertiary" data-testid="insights-sources">
              {SOURCES_TEXT}
            </p>
          )}
          <div className="grid items-start gap-5 lg:grid-cols-[minmax(0,1fr)_280px]">
            <div className="flex min-w-0 flex-col gap-5">
              <ReadFailed read={v.timeline} title="録音の推移を読み込めませんでした" />
              {v.chartReady && (
                <>
              <ChartCard
                points={v.points}
                metric={v.metric}
                chartType={v.chartType}
                onChartType={v.setChartType}
                selected={v.selected}
                onSelect={v.setSelected}
              />
              <OverviewCard points={v.points} period={v.period} metric={v.metric} />
                </>
              )}
              {v.quiz.status === 'failed' ? (
                <ReadFailed read={v.quiz} title="テスト分析を読み込めませんでした" />
              ) : (
                v.quiz.data && v.quiz.data.attempts > 0 && <QuizCard quiz={v.quiz.data} />
              )}
            </div>
            {v.chartReady && <DetailCard points={v.points} metric={v.metric} selected={v.selected} />}
          </div>
        </>
      )}
    </div>
  );
}
