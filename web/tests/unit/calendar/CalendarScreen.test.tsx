import { describe, expect, it } from 'vitest';
import { CalendarScreen } from '../../../src/features/calendar/CalendarScreen';
import { useUIStore } from '../../../src/stores/uiStore';
import { apiCalls, fixClock, flush, installFakeShell, renderUi, screen, waitFor, within } from '../harness';

const at = (m: number, d: number, h: number, min = 0) => new Date(2026, m - 1, d, h, min).toISOString();
const TODAY = new Date(2026, 1, 14, 10).getTime(); // Saturday 14 February 2026

const february = [
  { id: 'f1', title: '定例会議', mode: 'meeting', createdAt: at(2, 14, 9, 30), durationSec: 1830, status: 'finalized' },
  { id: 'f2', title: '', createdAt: at(2, 14, 23, 59) },
  { id: 'f3', title: '翻訳 2/3 10:00', mode: 'lecture', createdAt: at(2, 3, 10) },
];

const cell = (key: string) => document.querySelector<HTMLButtonElement>(`[data-day="${key}"]`)!;
const dayList = () => within(screen.getByRole('region', { name: '選択した日のセッション' }));

describe('CalendarScreen', () => {
  it('reads the month, counts its days and lists the selected day', async () => {
    fixClock(TODAY);
    const shell = installFakeShell({ 'GET /sessions': () => ({ items: february, hasMore: false }) });
    const { user } = renderUi(<CalendarScreen />);
    await waitFor(() => expect(screen.getByTestId('month-heading').textContent).toBe('2026年2月3件'));
    expect(apiCalls(shell)).toEqual(['GET /sessions?sort=created_at&order=desc&from_date=2026-02-01&to_date=2026-02-28&limit=100']);
    expect(screen.getAllByRole('row')).toHaveLength(5); // the weekday names and four weeks
    expect(screen.getByRole('gridcell', { name: '2月14日 2件' })).toBe(cell('2026-02-14'));
    expect(cell('2026-02-14').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('gridcell', { name: '2月3日 1件' })).toBe(cell('2026-02-03'));

    const list = dayList();
    expect(list.getByRole('heading').textContent).toBe('2月14日 (土)2件');
    expect(list.getAllByRole('button').map((b) => b.textContent)).toEqual(['無題23:59', '定例会議09:30 / 30分会議']);
    await user.click(list.getByRole('button', { name: /定例会議/ }));
    expect(useUIStore.getState().selectedSessionId).toBe('f1');

    await user.click(cell('2026-02-03'));
    expect(dayList().getByRole('button').textContent).toBe('翻訳 2/3 10:0010:00翻訳');
    await user.click(cell('2026-02-05'));
    expect(dayList().getByText('セッションがありません')).toBeTruthy();
  });

  it('applies only the reply of the month on display', async () => {
    fixClock(TODAY);
    const pending = new Map<string, (v: unknown) => void>();
    installFakeShell({
      'GET /sessions': (path) => new Promise((resolve) => pending.set(new URLSearchParams(path.split('?')[1]).get('from_date')!, resolve)),
    });
    const { user } = renderUi(<CalendarScreen />);
    await user.click(screen.getByRole('button', { name: '次の月' }));
    await user.click(screen.getByRole('button', { name: '次の月' }));
    await waitFor(() => expect(pending.size).toBe(3));
    pending.get('2026-04-01')!([{ id: 'a1', createdAt: at(4, 2, 9) }]);
    await waitFor(() => expect(screen.getByTestId('month-heading').textContent).toBe('2026年4月1件'));
    expect(screen.queryByRole('status')).toBeNull();
    pending.get('2026-03-01')!([{ id: 'm1', createdAt: at(4, 2, 10) }, { id: 'm2', createdAt: at(3, 31, 10) }]);
    pending.get('2026-02-01')!(february);
    await flush();
    expect(screen.getByTestId('month-heading').textContent).toBe('2026年4月1件');
    expect(screen.getByRole('gridcell', { name: '4月2日 1件' })).toBe(cell('2026-04-02'));
  });

  it('keeps only the last search, and forgets one that was cleared', async () => {
    fixClock(TODAY);
    const pending = new Map<string, (v: unknown) => void>();
    installFakeShell({
      'GET /sessions': () => [],
      'GET /search/sessions': (path) => new Promise((resolve) => pending.set(new URLSearchParams(path.split('?')[1]).get('q')!, resolve)),
    });
    const { user } = renderUi(<CalendarScreen />);
    const field = screen.getByRole('textbox', { name: 'セッションを検索' });
    expect(screen.getByRole('button', { name: '検索' }).hasAttribute('disabled')).toBe(true);
    await user.type(field, 'alpha{Enter}');
    await user.clear(field);
    await user.type(field, 'beta{Enter}');
    await waitFor(() => expect(pending.size).toBe(2));
    pending.get('beta')!([{ id: 'b', title: 'beta', createdAt: at(2, 1, 8), mode: 'memo', status: 'transcribed', durationSec: 120 }]);
    const results = within(await screen.findByRole('region', { name: '検索結果' }));
    await results.findByText('1件');
    pending.get('alpha')!([{ id: 'a', title: 'alpha' }]);
    await flush();
    expect(results.getAllByRole('button').map((b) => b.textContent)).toEqual(['beta2026年2月1日 08:002分メモ文字起こし済み']);

    await user.type(field, '2{Enter}');
    await user.click(screen.getByRole('button', { name: 'クリア' }));
    expect(field).toHaveProperty('value', '');
    pending.get('beta2')!([{ id: 'c', title: 'late' }]);
    await flush();
    expect(screen.queryByRole('region', { name: '検索結果' })).toBeNull();
    expect(screen.getByRole('region', { name: 'カレンダー' })).toBeTruthy();
  });
});
