import type { ReactNode } from 'react';
import { ArrowDown, ArrowUp, BarChart3, TrendingUp } from 'lucide-react';
import { ranking } from '../lib/chart';
import { METRIC_NAME, formatChange, formatRecordingTotal, formatValue, overviewText } from '../lib/format';
import { PERIOD_WORD, type ChartPoint, type Metric, type Period, type PeriodSummary } from '../lib/periods';
import type { ChartType, QuizAnalytics } from '../hooks/useInsights';
import { BarChart, LineChart } from './Charts';

export function Card({ title, aside, children, className = '' }: { title: string; aside?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section aria-label={title} className={`rounded-card border border-border-light bg-bg-card p-5 shadow-ds-xs ${className}`}>
      <header className="mb-3 flex items-center gap-2">
        <h2 className="text-ds-base font-semibold">{title}</h2>
        {aside}
      </header>
      {children}
    </section>
  );
}

export function Counters({ period, summary }: { period: Period; summary: PeriodSummary }) {
  const p = PERIOD_WORD[period];
  const items: [string, string, string?][] = [
    [`${p}のセッション`, String(summary.sessionCount), '件'],
    [`${p}の録音時間`, formatRecordingTotal(summary.totalRecordingSec)],
    [`${p}の要約`, String(summary.summaryCount), '回'],
    [`${p}のテスト`, String(summary.quizCount), '回'],
  ];
  return (
    <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
      {items.map(([label, value, unit]) => (
        <div key={label} role="group" aria-label={label} className="rounded-card border border-border-light bg-bg-card px-4 py-3 shadow-ds-xs">
          <p className="text-ds-xs text-text-secondary">{label}</p>
          <p className="mt-1 font-numeric text-2xl font-semibold">
            {value}
            {unit && <span className="ml-0.5 text-ds-sm font-normal text-text-secondary">{unit}</span>}
          </p>
        </div>
      ))}
    </div>
  );
}

interface ChartCardProps {
  points: ChartPoint[];
  metric: Metric;
  chartType: ChartType;
  onChartType: (t: ChartType) => void;
  selected: number | null;
  onSelect: (i: number) => void;
}

export function ChartCard({ points, metric, chartType, onChartType, selected, onSelect }: ChartCardProps) {
  const point = selected !== null ? points[selected] : null;
  const typeButton = (type: ChartType, title: string, icon: ReactNode) => (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={chartType === type}
      className={`rounded-ds-xs p-1.5 ${chartType === type ? 'bg-teal/15 text-teal' : 'text-text-secondary hover:text-text-primary'}`}
      onClick={() => onChartType(type)}
    >
      {icon}
    </button>
  );
  const Chart = chartType === 'bar' ? BarChart : LineChart;
  return (
    <Card
      title={`${METRIC_NAME[metric]}の推移`}
      aside={
        <>
          <span className="text-ds-xs text-text-tertiary">({points.length}データポイント)</span>
          <span className="ml-auto flex gap-1">
            {typeButton('bar', 'バーチャート', <BarChart3 className="h-4 w-4" aria-hidden />)}
            {typeButton('line', 'ラインチャート', <TrendingUp className="h-4 w-4" aria-hidden />)}
          </span>
        </>
      }
    >
      {points.length === 0 ? (
        <p className="py-16 text-center text-ds-sm text-text-secondary">セッションを録音するとグラフが表示されます</p>
      ) : (
        <>
          <p className="flex h-6 items-baseline gap-2 text-ds-sm" data-testid="chart-selection">
            {point && (
              <>
                <span className="font-numeric text-ds-base font-semibold">{formatValue(point.value, metric)}</span>
                {chartType === 'bar' && point.deltaRatio !== undefined && (
                  <span className="font-numeric text-text-secondary">{formatChange(point.deltaRatio)}</span>
                )}
                <span className="text-text-secondary">{point.periodLabel}</span>
              </>
            )}
          </p>
          <Chart points={points} metric={metric} selected={selected} onSelect={onSelect} />
        </>
      )}
    </Card>
  );
}

export function OverviewCard({ points, period, metric }: { points: ChartPoint[]; period: Period; metric: Metric }) {
  return (
    <Card title="概要">
      <p className="text-ds-sm leading-relaxed">{overviewText(points, period, metric)}</p>
    </Card>
  );
}

const RING = 213.6;

export function QuizCard({ quiz }: { quiz: QuizAnalytics }) {
  const arc = Math.min(1, Math.max(0, quiz.avgAccuracy / 100)) * RING;
  return (
    <Card title="テスト分析">
      <div className="flex items-center gap-8">
        <div className="relative h-20 w-20">
          <svg viewBox="0 0 80 80" width={80} height={80} className="-rotate-90" aria-hidden>
            <circle cx={40} cy={40} r={34} fill="none" strokeWidth={6} className="text-border-medium" stroke="currentColor" />
            <circle cx={40} cy={40} r={34} fill="none" strokeWidth={6} strokeLinecap="round" strokeDasharray={`${arc} ${RING}`} style={{ stroke: 'var(--color-teal, #2ECDB0)' }} />
          </svg>
          <div className="absolute inset-0 flex flex-col items-center justify-center">
            <span className="font-numeric text-ds-base font-semibold">{Math.round(quiz.avgAccuracy)}%</span>
            <span className="text-[10px] text-text-secondary">正解率</span>
          </div>
        </div>
        <Figure value={quiz.sessionsTested} label="テスト済み" />
        <Figure value={quiz.attempts} label="総回答数" />
      </div>
    </Card>
  );
}

const Figure = ({ value, label }: { value: number; label: string }) => (
  <div>
    <p className="font-numeric text-2xl font-semibold">{value}</p>
    <p className="text-ds-xs text-text-secondary">{label}</p>
  </div>
);

export function DetailCard({ points, metric, selected }: { points: ChartPoint[]; metric: Metric; selected: number | null }) {
  const point = selected !== null ? points[selected] : null;
  return (
    <Card title="詳細">
      {point ? (
        <div className="space-y-2 text-ds-sm">
          <p className="font-semibold">{point.periodLabel}</p>
          <p className="font-numeric text-2xl font-semibold">{formatValue(point.value, metric)}</p>
          {point.deltaRatio !== undefined && (
            <p className={`flex items-center gap-1 ${point.deltaRatio >= 0 ? 'text-teal' : 'text-error'}`}>
              {point.deltaRatio >= 0 ? <ArrowUp className="h-3.5 w-3.5" aria-label="増加" /> : <ArrowDown className="h-3.5 w-3.5" aria-label="減少" />}
              <span className="font-numeric">{formatChange(point.deltaRatio)}</span>
              <span className="text-text-secondary">前期比</span>
            </p>
          )}
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 border-t border-border-light pt-2">
            <dt className="text-text-secondary">セッション数</dt>
            <dd className="text-right font-numeric">{point.sessionCount}件</dd>
            <dt className="text-text-secondary">録音時間</dt>
            <dd className="text-right font-numeric">{formatValue(point.recordingSec, 'recordingSec')}</dd>
          </dl>
        </div>
      ) : (
        <p className="text-ds-sm text-text-secondary">グラフ上のバーやポイントをクリックすると詳細が表示されます。</p>
      )}
      {points.length > 0 && (
        <div className="mt-5">
          <h3 className="mb-2 text-ds-sm font-semibold">ランキング</h3>
          <ol className="space-y-1.5" aria-label="ランキング">
            {ranking(points).map((p, i) => (
              <li key={p.id} className="flex items-center gap-3 text-ds-sm">
                <span className="w-5 font-numeric text-text-tertiary">{i + 1}</span>
                <span className="flex-1">{p.periodLabel}</span>
                <span className="font-numeric">{formatValue(p.value, metric)}</span>
              </li>
            ))}
          </ol>
        </div>
      )}
    </Card>
  );
}
