import { beforeEach, describe, expect, it, vi } from 'vitest';
import { searchSessions } from '../../../src/api/operations';
import type { SessionRecord } from '../../../src/api/records';
import {
  NO_FILTERS,
  clampHighlight,
  createPaletteSearch,
  matchesKind,
  resultRow,
  shownResults,
  type PaletteSearchUpdate,
} from '../../../src/features/search/lib/palette';
import { apiCalls, installFakeShell, useFakeTime } from '../harness';

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** The palette's search over the real operation, and what it reported. */
function paletteSearch() {
  const updates: PaletteSearchUpdate[] = [];
  const search = createPaletteSearch(async (q) => (await searchSessions(q)).items ?? [], (u) => updates.push(u));
  const results = () => updates.filter((u) => u.results).map((u) => u.results!.map((r) => r.id));
  return { search, updates, results };
}

describe('typing in the palette', () => {
  it('four keystrokes within 300 ms send one search of the last text', async () => {
    const time = useFakeTime();
    const fake = installFakeShell({ 'GET /search/sessions': () => [{ id: 'hit' }] });
    const { search, results } = paletteSearch();
    for (const text of ['定', '定例', '定例 ', '定例 会']) {
      search.input(text);
      await time.advance(90);
    }
    await time.advance(300);
    expect(apiCalls(fake)).toEqual([`GET /search/sessions?${new URLSearchParams({ q: '定例 会' })}`]);
    expect(results()).toEqual([['hit']]);
  });

  it('emptying the field clears the results without a request, and a reply still on its way is dropped', async () => {
    const time = useFakeTime();
    const slow = deferred<unknown>();
    const fake = installFakeShell({ 'GET /search/sessions': () => slow.promise });
    const { search, updates, results } = paletteSearch();
    search.input('abc');
    await time.advance(300);
    expect(updates.at(-1)).toEqual({ searching: true });
    search.input('  ');
    await time.advance(300);
    slow.resolve([{ id: 'late' }]);
    await time.flush();
    expect(apiCalls(fake)).toHaveLength(1);
    expect(results()).toEqual([[]]);
    expect(updates.at(-1)).toEqual({ results: [], searching: false });
  });

  it('a slow earlier reply that arrives after a later one is dropped; a failure gives no results', async () => {
    const time = useFakeTime();
    const first = deferred<unknown>();
    let calls = 0;
    installFakeShell({ 'GET /search/sessions': () => (++calls === 1 ? first.promise : calls === 2 ? [{ id: 'second' }] : Promise.reject('500: x')) });
    const { search, results, updates } = paletteSearch();
    search.input('a');
    await time.advance(300);
    search.input('ab');
    await time.advance(300);
    first.resolve([{ id: 'first' }]);
    await time.flush();
    expect(results()).toEqual([['second']]);
    expect(updates.at(-1)?.searching).toBe(false);
    search.input('abc');
    await time.advance(300);
    expect(results()).toEqual([['second'], []]);
  });

  it('nothing after dispose', async () => {
    const time = useFakeTime();
    const fake = installFakeShell({ 'GET /search/sessions': () => [] });
    const { search } = paletteSearch();
    search.input('x');
    search.dispose();
    await time.advance(1000);
    expect(apiCalls(fake)).toEqual([]);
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
