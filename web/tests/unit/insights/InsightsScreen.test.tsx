import { describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { InsightsScreen } from '../../../src/features/insights/InsightsScreen';
import { apiCalls, fixClock, flush, installFakeShell, renderUi, screen, waitFor, within } from '../harness';

const day = (d: number, h = 10) => new Date(2026, 1, d, h).toISOString();
const NOW = new Date(2026, 1, 28, 18).getTime(); // Saturday 28 February 2026

/** The backend's week: Monday to Saturday of one week of February 2026. */
const weekTimeline = [
  ['2026-02-22', 0, 0],
  ['2026-02-23', 1, 1200],
  ['2026-02-24', 0, 0],
  ['2026-02-25', 2, 3600],
  ['2026-02-26', 1, 600],
  ['2026-02-27', 0, 0],
  ['2026-02-28', 1, 90],
].map(([date, sessionCount, recordingSec]) => ({ date, sessionCount, recordingSec }));

const sessions = [
  { id: 's1', title: '定例', createdAt: day(28), durationSec: 90, status: '要約済み' },
  { id: 's2', title: '講義', createdAt: day(25), durationSec: 3600, status: 'テスト済み', topicSummary: '微分' },
  { id: 's3', title: '古い', createdAt: day(1), durationSec: 600 },
];

function backend(timeline: (period: string) => unknown = () => ({ timeline: weekTimeline })) {
  return installFakeShell({
    'GET /analytics/quiz': (path) => ({ attempts: path.includes('week') ? 4 : 0, avgAccuracy: 72.6, sessionsTested: 3 }),
    'GET /usage/analytics/me/timeline': (path) => timeline(new URLSearchParams(path.split('?')[1]).get('period')!),
    'GET /sessions': () => ({ items: sessions, hasMore: false }),
  });
}

const counter = (label: string) => within(screen.getByRole('group', { name: label }));

describe('InsightsScreen', () => {
  it('reads the period and shows its counters, chart, overview, quiz card and ranking', async () => {
    fixClock(NOW);
    const shell = backend();
    const { user } = renderUi(<InsightsScreen />);
    await screen.findByText('今月のセッション');
    expect(apiCalls(shell).sort()).toEqual([
      'GET /analytics/quiz?period=month',
      'GET /sessions?sort=created_at&order=desc&limit=200',
      'GET /usage/analytics/me/timeline?period=month',
    ]);
    expect(counter('今月のセッション').getByText('3')).toBeTruthy();
    expect(counter('今月の録音時間').getByText('1時間11分')).toBeTruthy();
    expect(counter('今月の要約').getByText('2')).toBeTruthy();
    expect(counter('今月のテスト').getByText('1')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'テスト分析' })).toBeNull();

    // Seven days fall into two Monday weeks.
    expect(screen.getByText('(2データポイント)')).toBeTruthy();
    expect(screen.getByTestId('bar-chart').querySelectorAll('rect')).toHaveLength(2);

    await user.click(screen.getByRole('button', { name: '週' }));
    await screen.findByText('今週のセッション');
    expect(screen.getByRole('region', { name: 'テスト分析' }).textContent).toContain('73%');
    expect(screen.getByText('(7データポイント)')).toBeTruthy();
    expect(screen.getByRole('region', { name: '概要' }).textContent).toContain('今週の合計録音時間は 1時間32分 です。');
    const ranking = within(screen.getByRole('list', { name: 'ランキング' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(ranking).toEqual(['12/25(水)1時間0分', '22/23(月)20分', '32/26(木)10分', '42/28(土)2分', '52/22(日)0分']);

    await user.click(screen.getByRole('button', { name: 'セッション数' }));
    expect(screen.getByRole('heading', { name: 'セッション数の推移' })).toBeTruthy();
  });

  it('a bar press selects its point; the selection outlives a change of metric and chart', async () => {
    fixClock(NOW);
    backend();
    const { user } = renderUi(<InsightsScreen />);
    await user.click(await screen.findByRole('button', { name: '週' }));
    const chart = await screen.findByTestId('bar-chart');
    const detail = within(screen.getByRole('region', { name: '詳細' }));
    expect(detail.getByText('グラフ上のバーやポイントをクリックすると詳細が表示されます。')).toBeTruthy();

    // Seven bars of (540 − 24) ÷ 7 units with gaps of 4: x 300 lies on the fourth.
    fireEvent.pointerDown(chart, { clientX: 300, pointerId: 1 });
    expect(screen.getByRole('region', { name: '詳細' }).textContent).toMatch(/^詳細2\/25\(水\)1時間0分\+100%前期比セッション数2件録音時間1時間0分ランキング/);
    expect(screen.getByTestId('chart-selection').textContent).toBe('1時間0分+100%2/25(水)');
    fireEvent.pointerMove(chart, { clientX: 520, buttons: 1 });
    expect(screen.getByTestId('chart-selection').textContent).toBe('2分+100%2/28(土)');
    fireEvent.pointerMove(chart, { clientX: 60, buttons: 0 });
    expect(screen.getByTestId('chart-selection').textContent).toBe('2分+100%2/28(土)');

    await user.click(screen.getByRole('button', { name: 'セッション数' }));
    await user.click(screen.getByRole('button', { name: 'ラインチャート' }));
    expect(screen.getByTestId('chart-selection').textContent).toBe('1件2/28(土)');
    expect(screen.getByTestId('line-selection')).toBeTruthy();
    fireEvent.pointerDown(screen.getByTestId('line-chart'), { clientX: 52, pointerId: 1 });
    expect(screen.getByTestId('chart-selection').textContent).toBe('0件2/22(日)');
  });

  it('with one point: the line chart asks for two periods, the bar chart draws the bar', async () => {
    fixClock(NOW);
    backend(() => [{ date: '2026-02-28', sessionCount: 1, recordingSec: 90 }]);
    const { user } = renderUi(<InsightsScreen />);
    await screen.findByText('(1データポイント)');
    expect(screen.getByTestId('bar-chart').querySelectorAll('rect')).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: 'ラインチャート' }));
    expect(screen.getByText('ラインチャートには2期間以上のデータが必要です')).toBeTruthy();
  });

  it('a backend timeline of zeros gives way to one built from the sessions', async () => {
    fixClock(NOW);
    backend(() => ({ timeline: weekTimeline.map((e) => ({ ...e, sessionCount: 0, recordingSec: 0 })) }));
    const { user } = renderUi(<InsightsScreen />);
    await user.click(await screen.findByRole('button', { name: '週' }));
    await screen.findByText('(7データポイント)');
    expect(screen.getByRole('region', { name: '概要' }).textContent).toContain('今週の合計録音時間は 1時間2分 です。');
  });

  it('shows an unexpected failure in place of what it hid, in Japanese, with 再試行', async () => {
    fixClock(NOW);
    installFakeShell({
      'GET /analytics/quiz': () => ({}),
      'GET /usage/analytics/me/timeline': () => [],
      'GET /sessions': () => [sessions[0]],
    });
    // The view's own work fails (here its log line), not one of its reads.
    vi.spyOn(console, 'info').mockImplementation((tag: unknown) => {
      if (String(tag).startsWith('[InsightsPage]')) throw new Error('log unavailable');
    });
    renderUi(<InsightsScreen />);
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain('インサイトを読み込めませんでした');
    expect(banner.textContent).not.toMatch(/log unavailable/);
    expect(within(banner).getByRole('button', { name: '再試行' })).toBeTruthy();
  });

  it('applies only the reply of the period on display', async () => {
    fixClock(NOW);
    const pending = new Map<string, (v: unknown) => void>();
    backend((period) => new Promise((resolve) => pending.set(period, resolve)));
    const { user } = renderUi(<InsightsScreen />);
    await waitFor(() => expect(pending.has('month')).toBe(true));
    await user.click(screen.getByRole('button', { name: '年' }));
    await waitFor(() => expect(pending.has('year')).toBe(true));
    pending.get('year')!([{ date: '2026-01-05', sessionCount: 1, recordingSec: 60 }]);
    await screen.findByText('(1データポイント)');
    pending.get('month')!({ timeline: weekTimeline });
    await flush();
    expect(screen.getByText('(1データポイント)')).toBeTruthy();
    expect(screen.getByText('今年のセッション')).toBeTruthy();
    expect(screen.getByRole('button', { name: '年' }).getAttribute('aria-pressed')).toBe('true');
  });
});
