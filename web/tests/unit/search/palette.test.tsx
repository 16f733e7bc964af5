import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionSearchPalette } from '../../../src/features/search/SessionSearchPalette';
import { useUIStore } from '../../../src/stores/uiStore';
import type { SessionRecord } from '../../../src/api/records';
import {
  NO_FILTERS,
  clampHighlight,
  createPaletteSearch,
  matchesKind,
  resultRow,
  shownResults,
} from '../../../src/features/search/lib/palette';
import { act, apiCalls, installFakeShell, renderUi, screen, useFakeTime, waitFor, within } from '../harness';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('typing in the palette', () => {
  it('four keystrokes within 300 ms ask for the last text once, trimmed; nothing after dispose', async () => {
    const time = useFakeTime();
    const asked: string[] = [];
    const search = createPaletteSearch((q) => asked.push(q));
    for (const text of ['定', '定例', '定例 ', '定例 会 ']) {
      search.input(text);
      await time.advance(90);
    }
    await time.advance(300);
    expect(asked).toEqual(['定例 会']);
    search.input('x');
    search.dispose();
    await time.advance(1000);
    expect(asked).toEqual(['定例 会']);
  });

  it('a slow earlier reply that arrives after a later one is never shown', async () => {
    const first = deferred<unknown>();
    const fake = installFakeShell({
      'GET /search/sessions': (path) => (new URLSearchParams(path.split('?')[1]).get('q') === 'a' ? first.promise : [{ id: 'second', title: '二番目' }]),
    });
    useUIStore.getState().setSearchOpen(true);
    const { user } = renderUi(<SessionSearchPalette />);
    const box = screen.getByRole('textbox', { name: 'セッションを検索' });
    await user.type(box, 'a');
    await waitFor(() => expect(apiCalls(fake)).toHaveLength(1));
    await user.type(box, 'b');
    // jsdom lays nothing out, so the virtual list draws no row: its height counts them (56 px each).
    const list = await screen.findByRole('listbox', { name: '検索結果' });
    expect(list.style.height).toBe('56px');
    await act(async () => first.resolve([{ id: 'first', title: '一番目' }, { id: 'first2', title: '一番目の2' }]));
    expect(screen.getByRole('listbox', { name: '検索結果' }).style.height).toBe('56px');
  });

  it('a failed search is told in place (never as nothing found), and 再試行 shows the results', async () => {
    let broken = true;
    installFakeShell({ 'GET /search/sessions': () => (broken ? Promise.reject('500: {"detail":"search index down"}') : [{ id: 'hit', title: '定例会' }]) });
    useUIStore.getState().setSearchOpen(true);
    const { user } = renderUi(<SessionSearchPalette />);
    await user.type(screen.getByRole('textbox', { name: 'セッションを検索' }), '定例');
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('検索できませんでした');
    expect(failure.textContent).toContain('サーバーでエラーが発生しました（500）');
    expect(failure.textContent).not.toContain('search index down');
    expect(screen.queryByText('見つかりませんでした')).toBeNull();
    broken = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await screen.findByRole('listbox', { name: '検索結果' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the local filters', () => {
  const now = Date.parse('2025-04-10T12:00:00Z');
  const results: SessionRecord[] = [
    { id: 'todo', summary: 'Next: TODO send slides', createdAt: '2025-04-09T00:00:00Z' },
    { id: 'decided', derived: { summary: { status: 'ready', markdownCache: '## 決定事項\n- 予算' } }, createdAt: '2025-02-01T00:00:00Z' },
    { id: 'action', summary: '', derived: { summary: { markdownCache: 'Action items' } } } as SessionRecord,
    { id: 'task-ja', summary: 'タスクの整理', createdAt: 'not a date' },
    { id: 'plain', title: 'Decisions pending', createdAt: '2025-04-08T00:00:00Z' },
  ];
  const map = { todo: 'f1', decided: 'f1', action: 'f2' };
  const ids = (f: Partial<typeof NO_FILTERS>) => shownResults(results, { ...NO_FILTERS, ...f }, map, now).map((r) => r.id);

  it.each([
    [{}, ['todo', 'decided', 'action', 'task-ja', 'plain']],
    // The summary texts in lower case: "TODO" in capitals counts; the title does not.
    [{ kind: 'tasks' }, ['todo', 'action', 'task-ja']],
    [{ kind: 'decisions' }, ['decided']],
    [{ kind: 'keypoints' }, ['decided', 'action']],
    [{ folder: 'f1' }, ['todo', 'decided']],
    [{ folder: 'unfiled' }, ['task-ja', 'plain']],
    [{ folder: 'f1', kind: 'tasks' }, ['todo']],
    // An unreadable or missing date stays within a period.
    [{ period: '7d' }, ['todo', 'action', 'task-ja', 'plain']],
    [{ period: '90d', folder: 'f1' }, ['todo', 'decided']],
  ] as const)('%j → %j', (f, expected) => expect(ids(f)).toEqual(expected));

  it('matchesKind all keeps a record with nothing', () => expect(matchesKind({ id: 'x' }, 'all')).toBe(true));
});

describe('rows and the highlight', () => {
  const spaces = [{ id: 'f1', name: '定例', folderId: 'f1', createdAt: '', updatedAt: '', origin: 'server' as const }];
  it.each([
    [{ id: 'a', title: '週次', mode: 'meeting', createdAt: new Date(2025, 3, 2, 9, 5).toISOString(), durationSec: 1800 }, { title: '週次', when: '2025/04/02 09:05 / 30分', folder: '定例', mode: '会議' }],
    [{ id: 'b', title: '', createdAt: new Date(2025, 0, 9, 23, 0).toISOString() }, { title: '無題', when: '2025/01/09 23:00', folder: null, mode: '講義' }],
    [{ id: 'c', title: '翻訳 英語', mode: 'lecture' }, { title: '翻訳 英語', when: '', folder: null, mode: '翻訳' }],
  ])('%j', (r, row) => expect(resultRow(r, spaces, { a: 'f1', c: 'gone' })).toEqual(row));

  it.each([
    [0, 0, 0], [3, 5, 3], [5, 5, 4], [9, 2, 1], [2, 0, 0], [-1, 3, 0],
  ])('highlight %i of %i rows → %i', (h, n, expected) => expect(clampHighlight(h, n)).toBe(expected));
});
