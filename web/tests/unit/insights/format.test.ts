import { describe, expect, it } from 'vitest';
import { axisTicks, formatAxis, formatChange, formatRecordingTotal, formatValue, overviewText, trendText } from '../../../src/features/insights/lib/format';
import type { ChartPoint } from '../../../src/features/insights/lib/periods';
import { axisScale } from '../../../src/features/insights/lib/chart';

describe('formats', () => {
  it.each([
    [0, '0分', '0分', '0'],
    [20, '20秒', '20秒', '0'],
    [29, '29秒', '29秒', '0'],
    [45, '1分', '45秒', '1分'],
    [90, '2分', '1分', '2分'],
    [3599, '1時間0分', '59分', '1h'],
    [3600, '1時間0分', '1時間', '1h'],
    [5459, '1時間31分', '1時間30分', '1h'],
    [7200, '2時間0分', '2時間', '2h'],
  ])('%i s: value %s, counter %s, axis %s', (sec, value, counter, axis) => {
    expect(formatValue(sec, 'recordingSec')).toBe(value);
    expect(formatRecordingTotal(sec)).toBe(counter);
    expect(formatAxis(sec, 'recordingSec')).toBe(axis);
  });

  it('counts and changes', () => {
    expect([formatValue(3, 'sessionCount'), formatAxis(0.5, 'sessionCount'), formatAxis(10, 'sessionCount')]).toEqual(['3件', '0.5', '10']);
    expect([1, 0, -0.004, 0.126, -0.5, 2.5].map(formatChange)).toEqual(['+100%', '+0%', '+0%', '+13%', '-50%', '+250%']);
  });
});

describe('axis labels', () => {
  it.each([
    ['seconds that round alike: one "0", one "1分", each where the label is true', 70, 'recordingSec', [[0, '0'], [60, '1分']]],
    ['hours that read alike: the tick nearest the hour', 5_000, 'recordingSec', [[0, '0'], [2_000, '33分'], [4_000, '1h']]],
    ['distinct labels stay as they are', 100, 'recordingSec', [[0, '0'], [50, '1分'], [100, '2分']]],
    ['counts', 3, 'sessionCount', [[0, '0'], [1, '1'], [2, '2'], [3, '3']]],
  ] as const)('%s', (_name, largest, metric, labelled) => {
    expect(axisTicks(axisScale(largest).ticks, metric).map((t) => [t.value, t.label])).toEqual(labelled);
  });
});

describe('overview', () => {
  const pts = (values: number[]): ChartPoint[] =>
    values.map((value, i) => ({ id: `p${i}`, periodStart: `p${i}`, periodLabel: `${i + 1}月`, value, sessionCount: value, recordingSec: value }));

  it.each([
    [[], 'month', 'まだデータがありません。セッションを録音するとここに概要が表示されます。'],
    [[0, 0], 'month', 'この期間にはまだデータがありません。'],
    [[600, 1800, 1800], 'month', '今月の合計録音時間は 1時間10分 です。 平均は 23分。最も多かったのは 2月 の 30分 です。 増加傾向にあります。'],
    [[90], 'week', '今週の合計録音時間は 2分 です。 平均は 2分。最も多かったのは 1月 の 2分 です。'],
  ] as const)('%j (%s)', (values, period, text) => {
    expect(overviewText(pts([...values]), period, 'recordingSec')).toBe(text);
  });

  it('of counts', () => {
    expect(overviewText(pts([4, 1, 2]), 'year', 'sessionCount')).toBe(
      '今年の合計セッション数は 7件 です。 平均は 2件。最も多かったのは 1月 の 4件 です。 減少傾向にあります。',
    );
  });

  it.each([
    [100, 120, ' 安定しています。'],
    [100, 121, ' 増加傾向にあります。'],
    [100, 80, ' 安定しています。'],
    [100, 79, ' 減少傾向にあります。'],
    [0, 0, ' 安定しています。'],
    [0, 1, ' 増加傾向にあります。'],
  ])('trend from %i to %i:%s', (first, last, text) => expect(trendText(first, last)).toBe(text));
});
