// Texts of the insights view: values, changes, the recording counter, axis labels
// and the written overview.
import { PERIOD_WORD, type ChartPoint, type Metric, type Period } from './periods';

export const METRIC_NAME: Record<Metric, string> = { recordingSec: '録音時間', sessionCount: 'セッション数' };

/** A point's value: "{n}件", or the recording time by rounded minutes ("20秒", "2分", "1時間5分"). */
export function formatValue(value: number, metric: Metric): string {
  if (metric === 'sessionCount') return `${value}件`;
  const minutes = Math.round(value / 60);
  if (minutes === 0) return value === 0 ? '0分' : `${Math.round(value)}秒`;
  if (minutes < 60) return `${minutes}分`;
  return `${Math.floor(minutes / 60)}時間${minutes % 60}分`;
}

/** A change ratio as a rounded percentage, "+" in front when not negative. */
export function formatChange(ratio: number): string {
  const pct = Math.round(ratio * 100);
  return `${pct >= 0 ? '+' : ''}${pct}%`;
}

/**
 * The recording counter: whole minutes (seconds dropped), "1時間", "1時間5分"; "0分" only
 * for no recording, the seconds under a minute ("18秒", as the values read them).
 */
export function formatRecordingTotal(seconds: number): string {
  if (seconds > 0 && seconds < 60) return `${Math.floor(seconds)}秒`;
  const minutes = Math.floor(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m}分`;
  return m === 0 ? `${h}時間` : `${h}時間${m}分`;
}

/** An axis label: the count itself, or the time in rounded minutes ("0", "30分", "2h"). */
export function formatAxis(value: number, metric: Metric): string {
  if (metric === 'sessionCount') return String(value);
  const minutes = Math.round(value / 60);
  if (minutes === 0) return '0';
  return minutes < 60 ? `${minutes}分` : `${Math.floor(minutes / 60)}h`;
}

/** The value an axis label names: the time with its rounding undone, a count as it is. */
function labelledValue(value: number, metric: Metric): number {
  if (metric === 'sessionCount') return value;
  const minutes = Math.round(value / 60);
  return minutes < 60 ? minutes * 60 : Math.floor(minutes / 60) * 3600;
}

/** The axis lines with their labels: of ticks that read alike, only the one nearest what the label says. */
export function axisTicks(ticks: readonly number[], metric: Metric): { value: number; label: string }[] {
  const kept = new Map<string, number>();
  const off = (t: number) => Math.abs(t - labelledValue(t, metric));
  for (const t of ticks) {
    const label = formatAxis(t, metric);
    const seen = kept.get(label);
    if (seen === undefined || off(t) < off(seen)) kept.set(label, t);
  }
  return [...kept].map(([label, value]) => ({ value, label }));
}

/** The overview card's text. */
export function overviewText(points: ChartPoint[], period: Period, metric: Metric): string {
  if (points.length === 0) return 'まだデータがありません。セッションを録音するとここに概要が表示されます。';
  if (points.every((p) => p.value === 0)) return 'この期間にはまだデータがありません。';
  const total = points.reduce((n, p) => n + p.value, 0);
  const average = Math.round(total / points.length);
  const top = points.reduce((best, p) => (p.value > best.value ? p : best), points[0]);
  let text =
    `${PERIOD_WORD[period]}の合計${METRIC_NAME[metric]}は ${formatValue(total, metric)} です。` +
    ` 平均は ${formatValue(average, metric)}。` +
    `最も多かったのは ${top.periodLabel} の ${formatValue(top.value, metric)} です。`;
  if (points.length >= 2) text += trendText(points[0].value, points[points.length - 1].value);
  return text;
}

/** The last value against the first: above 1.2 times rising, below 0.8 times falling. */
export function trendText(first: number, last: number): string {
  if (last > first * 1.2) return ' 増加傾向にあります。';
  if (last < first * 0.8) return ' 減少傾向にあります。';
  return ' 安定しています。';
}
