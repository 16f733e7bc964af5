import { useId, type PointerEvent } from 'react';
import {
  BAR_RIGHT,
  FRAME,
  LINE_RIGHT,
  areaPath,
  axisScale,
  barIndexAt,
  bars,
  curvePath,
  labelled,
  linePoints,
  nearestIndex,
  tickY,
} from '../lib/chart';
import { axisTicks } from '../lib/format';
import type { ChartPoint, Metric } from '../lib/periods';

const TEAL = 'var(--color-teal, #2ECDB0)';

export interface ChartProps {
  points: ChartPoint[];
  metric: Metric;
  selected: number | null;
  onSelect: (index: number) => void;
}

/** The pointer's x in drawing units. */
function drawingX(svg: SVGSVGElement, clientX: number): number {
  const ctm = svg.getScreenCTM?.();
  if (ctm) return new DOMPoint(clientX, 0).matrixTransform(ctm.inverse()).x;
  const r = svg.getBoundingClientRect();
  return r.width > 0 ? ((clientX - r.left) / r.width) * FRAME.width : 0;
}

/** A press (captured) or a drag with a button held selects the index under the pointer. */
function pointerHandlers(hit: (x: number) => number, onSelect: (i: number) => void) {
  const pick = (e: PointerEvent<SVGSVGElement>) => onSelect(hit(drawingX(e.currentTarget, e.clientX)));
  return {
    onPointerDown: (e: PointerEvent<SVGSVGElement>) => {
      e.currentTarget.setPointerCapture?.(e.pointerId);
      pick(e);
    },
    onPointerMove: (e: PointerEvent<SVGSVGElement>) => {
      if (e.buttons !== 0) pick(e);
    },
  };
}

function Grid({ ticks, top, right, metric }: { ticks: number[]; top: number; right: number; metric: Metric }) {
  return (
    <g className="text-text-tertiary">
      {axisTicks(ticks, metric).map((t) => {
        const y = tickY(t.value, top);
        return (
          <g key={t.value}>
            <line x1={FRAME.left} x2={right} y1={y} y2={y} stroke="currentColor" strokeWidth={0.5} opacity={0.4} />
            <text x={FRAME.labelX} y={y} textAnchor="end" dominantBaseline="middle" fontSize={9} fill="currentColor">
              {t.label}
            </text>
          </g>
        );
      })}
    </g>
  );
}

function Label({ x, text, selected }: { x: number; text: string; selected: boolean }) {
  return (
    <text x={x} y={FRAME.labelY} textAnchor="middle" fontSize={9} className={selected ? '' : 'text-text-secondary'} style={{ fill: selected ? TEAL : 'currentColor' }}>
      {text}
    </text>
  );
}

const svgProps = {
  viewBox: `0 0 ${FRAME.width} ${FRAME.height}`,
  width: '100%',
  height: 240,
  className: 'block touch-none select-none',
};

export function BarChart({ points, metric, selected, onSelect }: ChartProps) {
  const scale = axisScale(Math.max(...points.map((p) => p.value)));
  const shapes = bars(points.map((p) => p.value), scale.top);
  const shown = labelled(points.length, 8);
  const opacity = (i: number) => (selected === null ? 0.7 : i === selected ? 1 : 0.3);
  return (
    <svg {...svgProps} role="img" aria-label="バーチャート" data-testid="bar-chart" {...pointerHandlers((x) => barIndexAt(x, points.length), onSelect)}>
      <Grid ticks={scale.ticks} top={scale.top} right={BAR_RIGHT} metric={metric} />
      {shapes.map((b, i) => (
        <g key={points[i].id} data-index={i}>
          <rect x={b.x} y={b.y} width={b.width} height={b.height} rx={b.radius} style={{ fill: TEAL }} opacity={opacity(i)} />
          {i === selected && (
            <rect x={b.x - 1} y={b.y - 1} width={b.width + 2} height={b.height + 2} rx={b.radius + 1} fill="none" strokeWidth={1.5} opacity={0.5} style={{ stroke: TEAL }} />
          )}
        </g>
      ))}
      {shapes.map((b, i) =>
        shown.has(i) ? <Label key={points[i].id} x={b.x + b.width / 2} text={points[i].periodLabel.replace('週', '')} selected={i === selected} /> : null,
      )}
    </svg>
  );
}

export function LineChart({ points, metric, selected, onSelect }: ChartProps) {
  const id = `chart${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  if (points.length < 2) {
    return <p className="py-16 text-center text-ds-sm text-text-secondary">ラインチャートには2期間以上のデータが必要です</p>;
  }
  const scale = axisScale(Math.max(...points.map((p) => p.value)));
  const pts = linePoints(points.map((p) => p.value), scale.top);
  const curve = curvePath(pts);
  const shown = labelled(points.length, 10);
  const sel = selected !== null ? pts[selected] : null;
  const clip = `${id}-plot`;
  const fill = `${id}-fill`;
  return (
    <svg {...svgProps} role="img" aria-label="ラインチャート" data-testid="line-chart" {...pointerHandlers((x) => nearestIndex(x, points.length), onSelect)}>
      <defs>
        <clipPath id={clip}>
          <rect x={FRAME.left} y={FRAME.top} width={LINE_RIGHT - FRAME.left} height={FRAME.bottom - FRAME.top} />
        </clipPath>
        <linearGradient id={fill} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" style={{ stopColor: TEAL, stopOpacity: 0.25 }} />
          <stop offset="100%" style={{ stopColor: TEAL, stopOpacity: 0.01 }} />
        </linearGradient>
      </defs>
      <Grid ticks={scale.ticks} top={scale.top} right={LINE_RIGHT} metric={metric} />
      <g clipPath={`url(#${clip})`}>
        <path d={areaPath(pts)} fill={`url(#${fill})`} />
        <path d={curve} fill="none" strokeWidth={9} strokeOpacity={0.12} strokeLinecap="round" style={{ stroke: TEAL }} />
        <path d={curve} fill="none" strokeWidth={2.5} strokeLinecap="round" data-testid="line-curve" style={{ stroke: TEAL }} />
      </g>
      {sel && (
        <g data-testid="line-selection">
          <line x1={sel.x} x2={sel.x} y1={FRAME.top} y2={FRAME.bottom} stroke="currentColor" strokeDasharray="4 3" opacity={0.25} />
          <circle cx={sel.x} cy={sel.y} r={8} fillOpacity={0.15} strokeWidth={2} style={{ fill: TEAL, stroke: TEAL }} />
          <circle cx={sel.x} cy={sel.y} r={4} fill="#fff" strokeWidth={2} style={{ stroke: TEAL }} />
        </g>
      )}
      {pts.map((p, i) => (shown.has(i) ? <Label key={points[i].id} x={p.x} text={points[i].periodLabel} selected={i === selected} /> : null))}
    </svg>
  );
}
