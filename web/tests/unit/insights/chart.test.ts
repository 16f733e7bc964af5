import { describe, expect, it } from 'vitest';
import {
  areaPath,
  axisScale,
  barIndexAt,
  barWidth,
  bars,
  curvePath,
  labelled,
  linePoints,
  nearestIndex,
  ranking,
  tickY,
} from '../../../src/features/insights/lib/chart';

const numbers = (path: string) => path.match(/-?\d+(\.\d+)?/g)!.map(Number);

describe('axis scale', () => {
  it.each([
    [0, [0, 0.5, 1]],
    [1, [0, 0.5, 1]],
    [4, [0, 1, 2, 3, 4]],
    [11, [0, 5, 10]],
    [13, [0, 5, 10, 15]],
    [100, [0, 50, 100]],
    [5400, [0, 2000, 4000, 6000]],
  ])('largest %i → ticks %j, the last one the top', (largest, ticks) => {
    expect(axisScale(largest)).toEqual({ top: ticks[ticks.length - 1], ticks });
  });

  it('places ticks from the bottom of the plot to its top', () => {
    expect([tickY(0, 10), tickY(5, 10), tickY(10, 10)]).toEqual([208, 111, 14]);
  });
});

describe('bars', () => {
  it.each([
    [1, 540],
    [7, (540 - 24) / 7],
    [200, 6],
  ])('%i bars are %d wide', (n, width) => expect(barWidth(n)).toBeCloseTo(width, 9));

  it('rise from the bottom, at least 3 high when not zero, and never above the plot', () => {
    // 11 over a scale whose top tick is 10: the bar stops at the top of the plot.
    const [zero, tiny, half, over] = bars([0, 0.01, 5, 11], axisScale(11).top);
    const w = (540 - 12) / 4;
    expect(zero).toEqual({ x: 52, y: 208, width: w, height: 0, radius: 4 });
    expect(tiny).toMatchObject({ x: 52 + (w + 4), y: 205, height: 3 });
    expect(half).toMatchObject({ y: 111, height: 97 });
    expect(over).toMatchObject({ x: 52 + 3 * (w + 4), y: 14, height: 194 });
    expect(bars([1], 1)[0]).toMatchObject({ x: 52, width: 540, height: 194 });
    expect(bars(new Array(200).fill(1), 1)[0].radius).toBe(3);
  });

  it.each([
    [52, 0],
    [52 + 104.8 + 2, 0], // in the gap after the first bar
    [52 + 108.8, 1],
    [300, 2],
    [0, 0],
    [599, 4],
    [10_000, 4],
  ])('a press at x %d picks bar %i of 5', (x, i) => expect(barIndexAt(x, 5)).toBe(i));

  it.each([
    [8, 8, [0, 1, 2, 3, 4, 5, 6, 7]],
    [12, 8, [0, 2, 4, 6, 8, 10]],
    [30, 10, [0, 3, 6, 9, 12, 15, 18, 21, 24, 27]],
    [1, 10, [0]],
  ])('%i points with at most %i labels: %j', (n, most, indices) => expect([...labelled(n, most)]).toEqual(indices));
});

describe('line', () => {
  it('spreads the points over the plot and curves through them', () => {
    const pts = linePoints([0, 10], 10);
    expect(pts).toEqual([{ x: 52, y: 208 }, { x: 588, y: 14 }]);
    expect(curvePath(pts)).toBe('M52,208 C159.2,169.2 480.8,52.8 588,14');
    expect(areaPath(pts)).toBe('M52,208 C159.2,169.2 480.8,52.8 588,14 L588,208 L52,208 Z');
  });

  it('keeps points and control points within the plot', () => {
    // 9 then 10 of a top of 10: the control point after 9 would rise above the plot.
    const values = [0, 9, 10, 12];
    const d = curvePath(linePoints(values, axisScale(10).top));
    const ys = numbers(d).filter((_, i) => i % 2 === 1);
    expect(Math.min(...ys)).toBe(14);
    expect(Math.max(...ys)).toBe(208);
    expect(d.split('C')).toHaveLength(values.length);
  });

  it.each([
    [52, 0],
    [185, 0],
    [187, 1],
    [320, 1],
    [588, 2],
    [-50, 0],
    [700, 2],
  ])('a press at x %d picks the nearest of 3 points, %i', (x, i) => expect(nearestIndex(x, 3)).toBe(i));
});

it('ranks the five largest values, equal ones in their order', () => {
  const pts = [3, 9, 1, 9, 4, 7, 2].map((value, i) => ({ id: `p${i}`, value }));
  expect(ranking(pts).map((p) => p.id)).toEqual(['p1', 'p3', 'p5', 'p4', 'p0']);
});
