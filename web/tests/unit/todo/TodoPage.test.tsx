import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TodoPage } from '../../../src/features/todo/TodoPage';
import { useUIStore } from '../../../src/stores/uiStore';
import { apiCalls, fixClock, installFakeShell, renderUi, screen, waitFor, within, type ApiHandler } from '../harness';

const TODOS = [
  { id: 't1', title: '議事録を送る', status: 'open', due_date: '2025-03-01', priority: 'high', source: { session_id: 's1', session_title: '週次定例' } },
  { id: 't2', title: '見積もり', status: 'done', due_date: null },
];
const STATS = { openCount: 1, doneCount: 1, overdueCount: 0, candidateCount: 2 };
const CANDIDATES = [
  { id: 'c1', title: '資料を共有', session_id: 's1', session_title: '週次定例' },
  { id: 'c2', title: '不要な候補', session_id: null, session_title: null },
];

function backend(over: Record<string, ApiHandler> = {}) {
  return installFakeShell({
    'GET /todos': () => ({ todos: TODOS, has_more: false, total: 2 }),
    'GET /todos/stats': () => STATS,
    'GET /todos/candidates': () => ({ candidates: CANDIDATES }),
    'POST /todos': (_p, body) => ({ id: 'new', title: (body as { title: string }).title, status: 'open' }),
    'POST /todos/t1:toggle_done': () => ({ ...TODOS[0], status: 'done' }),
    'DELETE /todos/t2': () => ({ ok: true }),
    'POST /todos/candidates/c1:accept': () => ({ id: 'from-c1', title: '資料を共有', status: 'open', due_date: '2025-03-02', source: { session_id: 's1', session_title: '週次定例' } }),
    'POST /todos/candidates/c2:reject': () => ({ ok: true }),
    ...over,
  });
}

const rows = () => screen.queryAllByTestId('todo-row').map((r) => r.textContent);
const tiles = () => screen.getByTestId('todo-stats').textContent;

beforeEach(() => {
  fixClock(new Date(2025, 2, 1, 10, 0).getTime());
  useUIStore.setState({ activeSection: 'todo', selectedSessionId: null });
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('TodoPage', () => {
  it('loads the three lists together; adding, ticking and deleting change the list', async () => {
    const fake = backend();
    const { user } = renderUi(<TodoPage />);
    await screen.findByText('確認待ちのTODO候補が 2 件');
    expect(apiCalls(fake).sort()).toEqual(['GET /todos/candidates', 'GET /todos/stats', 'GET /todos?limit=200']);
    expect(tiles()).toBe('未完了1完了1期限切れ0候補2');
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual(['3月 TODO', '日付なし']);
    expect(rows()).toEqual(['重要議事録を送る週次定例', '見積もり']);

    await user.type(screen.getByPlaceholderText('新しいTODOを入力...'), ' 電話 {Enter}');
    await waitFor(() => expect(rows()).toEqual(['重要議事録を送る週次定例', '電話', '見積もり']));
    expect(fake.calls.find((c) => c.cmd === 'api_post')?.args.body).toEqual({ title: '電話' });
    expect((screen.getByPlaceholderText('新しいTODOを入力...') as HTMLInputElement).value).toBe('');

    await user.click(screen.getByRole('checkbox', { name: '議事録を送る' }));
    await waitFor(() => expect(screen.getByRole('checkbox', { name: '議事録を送る' }).getAttribute('aria-checked')).toBe('true'));
    const row = (title: string) => within(screen.getAllByTestId('todo-row').find((r) => r.textContent?.includes(title))!);
    await user.click(row('見積もり').getByRole('button', { name: '削除' }));
    await waitFor(() => expect(rows()).toEqual(['重要議事録を送る週次定例', '電話']));
    // Day headings with their open counts (the done one of today has none).
    expect(screen.getAllByTestId('todo-day').map((d) => d.firstElementChild?.textContent)).toEqual(['TODAY', '日付なし1']);
  });

  it('candidates accepted and rejected; the filters; a session link opens the library', async () => {
    backend();
    const { user } = renderUi(<TodoPage />);
    await screen.findByText('確認待ちのTODO候補が 2 件');
    await user.click(within(screen.getByRole('region', { name: 'TODO候補' })).getAllByRole('button', { name: '承認' })[0]);
    await screen.findByText('確認待ちのTODO候補が 1 件');
    await user.click(screen.getByRole('button', { name: '却下' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'TODO候補' })).toBeNull());
    expect(screen.getAllByTestId('todo-day').map((d) => d.firstElementChild?.textContent)).toEqual(['TODAY1', '明日1', '日付なし']);
    expect(tiles()).toBe('未完了1完了1期限切れ0候補2');

    await user.click(screen.getByRole('button', { name: '完了' }));
    expect(rows()).toEqual(['見積もり']);
    await user.click(screen.getByRole('button', { name: '期限切れ' }));
    expect(screen.getByText('期限切れのTODOはありません')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'すべて' }));
    await user.click(screen.getAllByTitle('セッション: 週次定例')[0]);
    expect(useUIStore.getState()).toMatchObject({ activeSection: 'sessions', selectedSessionId: 's1' });
  });

  it('a failed action shows its text and keeps the lists', async () => {
    backend({ 'DELETE /todos/t2': () => { throw '500: todo store down'; } });
    const { user } = renderUi(<TodoPage />);
    await screen.findByText('見積もり');
    await user.click(within(screen.getAllByTestId('todo-row')[1]).getByRole('button', { name: '削除' }));
    await screen.findByText('TODOを削除できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。');
    expect(rows()).toEqual(['重要議事録を送る週次定例', '見積もり']);
  });

  it('failed counters and candidates are told in their places and the list loads; a failed list shows its message', async () => {
    let broken = true;
    backend({
      'GET /todos/stats': () => (broken ? Promise.reject('500: stats') : { openCount: 1, doneCount: 0, overdueCount: 0, candidateCount: 1 }),
      'GET /todos/candidates': () => (broken ? Promise.reject('500: c') : { candidates: [{ id: 'c1', title: '候補A' }] }),
    });
    const first = renderUi(<TodoPage />);
    await screen.findByText('見積もり');
    expect(screen.queryByTestId('todo-stats')).toBeNull();
    expect(screen.getByText('TODOの件数を読み込めませんでした')).toBeTruthy();
    expect(screen.getByText('TODO候補を読み込めませんでした')).toBeTruthy();
    broken = false;
    for (const retry of screen.getAllByRole('button', { name: '再試行' })) await first.user.click(retry);
    await screen.findByText('候補A');
    expect(screen.getByTestId('todo-stats').textContent).toContain('候補1');
    expect(screen.queryByRole('alert')).toBeNull();
    first.unmount();

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend({ 'GET /todos': () => { throw '503: busy'; } });
    renderUi(<TodoPage />);
    await screen.findByText('TODO取得に失敗しました');
    expect(error).toHaveBeenCalledWith('[TodoPage] getTodos failed:', 503, '/todos', expect.anything());
    // The failure stands in the list's place: no empty state says there are none.
    expect(screen.getByText('サーバーでエラーが発生しました（503）。しばらくしてから再試行してください。')).toBeTruthy();
    expect(screen.queryByText('TODOがありません')).toBeNull();
    expect(screen.getByRole('button', { name: '再試行' })).toBeTruthy();
  });
});
