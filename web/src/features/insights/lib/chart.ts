// Geometry of the insights charts, in drawing units of a 600 × 240 frame: the axis
// scale, the bars, the line with its curve, label spacing and pointer hits.

export const FRAME = {
  width: 600,
  height: 240,
  /** Left edge of the plot; the axis labels end at `labelX`. */
  left: 52,
  top: 14,
  bottom: 208,
  labelX: 44,
  labelY: 232,
} as const;

/** The right edge of the plot: bars reach 592, the line leaves a margin of 12. */
export const BAR_RIGHT = 592;
export const LINE_RIGHT = 588;

const PLOT_HEIGHT = FRAME.bottom - FRAME.top;
const BAR_GAP = 4;

export interface AxisScale {
  /** The value drawn at the top of the plot: the last tick. */
  top: number;
  ticks: number[];
}

/**
 * Steps of 1, 2, 5 or 10 times the power of ten at or below a quarter of the largest
 * value (at least 1): the first that reaches the quarter. Ticks from 0 while they stay
 * within half a step above the largest value.
 */
export function axisScale(largest: number): AxisScale {
  const top = Math.max(largest, 1);
  const quarter = top / 4;
  const power = 10 ** Math.floor(Math.log10(quarter));
  const step = [1, 2, 5].map((m) => m * power).find((s) => s >= quarter) ?? 10 * power;
  const ticks: number[] = [];
  for (let i = 0; i * step <= top + step / 2; i++) ticks.push(Number((i * step).toPrecision(12)));
  return { top: ticks[ticks.length - 1], ticks };
}

/** The height of a value on the plot, never beyond its top. */
const plotHeight = (value: number, top: number) => Math.min(PLOT_HEIGHT, (value / top) * PLOT_HEIGHT);

export const tickY = (tick: number, top: number): number => FRAME.bottom - plotHeight(tick, top);

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export const barWidth = (count: number): number =>
  Math.max(6, (BAR_RIGHT - FRAME.left - BAR_GAP * (count - 1)) / count);

/** Bars 4 units apart; a non-zero value at least 3 high, and none above the plot. */
export function bars(values: number[], top: number): Bar[] {
  const width = barWidth(values.length);
  return values.map((v, i) => {
    const height = v > 0 ? Math.max(3, plotHeight(v, top)) : 0;
    return { x: FRAME.left + i * (width + BAR_GAP), y: FRAME.bottom - height, width, height, radius: Math.min(4, width / 2) };
  });
}

/** The bar under drawing x, kept within the bars. */
export function barIndexAt(x: number, count: number): number {
  const i = Math.floor((x - FRAME.left) / (barWidth(count) + BAR_GAP));
  return Math.min(count - 1, Math.max(0, i));
}

/** Indices that get a label: all up to `most`, else every ceil(count ÷ most)-th from the first. */
export function labelled(count: number, most: number): Set<number> {
  const every = count <= most ? 1 : Math.ceil(count / most);
  const out = new Set<number>();
  for (let i = 0; i < count; i += every) out.add(i);
  return out;
}

export interface Point {
  x: number;
  y: number;
}

const clampY = (y: number) => Math.min(FRAME.bottom, Math.max(FRAME.top, y));
const LINE_WIDTH = LINE_RIGHT - FRAME.left;

/** The line's points (two or more values), spread over the plot's width. */
export function linePoints(values: number[], top: number): Point[] {
  return values.map((v, i) => ({
    x: FRAME.left + (i / (values.length - 1)) * LINE_WIDTH,
    y: clampY(FRAME.bottom - (v / top) * PLOT_HEIGHT),
  }));
}

const f = (n: number) => Number(n.toFixed(2));

/**
 * The curve through the points: one cubic segment from each point to the next, with
 * control points 0.2 of the way along its neighbours' span (the ends stand in for the
 * neighbours beyond them), control y values kept within the plot.
 */
export function curvePath(pts: Point[]): string {
  if (pts.length === 0) return '';
  const at = (i: number) => pts[Math.min(pts.length - 1, Math.max(0, i))];
  let d = `M${f(pts[0].x)},${f(pts[0].y)}`;
  for (let i = 0; i < pts.length - 1; i++) {
    const [prev, p, next, after] = [at(i - 1), at(i), at(i + 1), at(i + 2)];
    const c1 = { x: p.x + 0.2 * (next.x - prev.x), y: clampY(p.y + 0.2 * (next.y - prev.y)) };
    const c2 = { x: next.x - 0.2 * (after.x - p.x), y: clampY(next.y - 0.2 * (after.y - p.y)) };
    d += ` C${f(c1.x)},${f(c1.y)} ${f(c2.x)},${f(c2.y)} ${f(next.x)},${f(next.y)}`;
  }
  return d;
}

/** The curve closed down to the plot's bottom. */
export function areaPath(pts: Point[]): string {
  if (pts.length === 0) return '';
  return `${curvePath(pts)} L${f(pts[pts.length - 1].x)},${FRAME.bottom} L${f(pts[0].x)},${FRAME.bottom} Z`;
}

/** The line point nearest in x to drawing x. */
export function nearestIndex(x: number, count: number): number {
  if (count < 2) return 0;
  const i = Math.round(((x - FRAME.left) / LINE_WIDTH) * (count - 1));
  return Math.min(count - 1, Math.max(0, i));
}

/** The `n` largest values, largest first; equal values keep their order. */
export function ranking<T extends { value: number }>(points: T[], n = 5): T[] {
  return [...points].sort((a, b) => b.value - a.value).slice(0, n);
}
