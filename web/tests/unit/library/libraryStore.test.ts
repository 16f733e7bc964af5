import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  canLoadMore,
  fetchSessions,
  loadMore,
  refreshLibrary,
  refreshOnFocus,
  searchLibrary,
  useLibraryStore,
} from '../../../src/features/library/libraryStore';
import { currentWindow } from '../../../src/bridge';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { apiCalls, flush, installFakeShell, useFakeTime, type ApiHandler } from '../harness';

const page = (ids: string[], more: Record<string, unknown> = {}) => ({ items: ids.map((id) => ({ id, title: id })), ...more });
const listed = () => useSessionStore.getState().sessions.map((s) => s.id);

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let n = 0;
beforeEach(() => {
  const account = `acct-${++n}`;
  useSessionStore.getState().setCurrentAccount(account);
  meetingSpaceStore.getState().setCurrentAccount(account);
  useLibraryStore.setState({ activeSearch: null, lastRefreshAt: null, moreError: null });
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('pages of the list', () => {
  it('the first page replaces, a page with the cursor is appended; results/has_more/next_cursor is read', async () => {
    const fake = installFakeShell({
      'GET /sessions': (path) => (path.includes('cursor=c2') ? [{ id: 'c' }] : { results: [{ id: 'a' }, { id: 'b' }], has_more: true, next_cursor: 'c2' }),
    });
    useSessionStore.getState().setSessions([{ id: 'cached' }]);
    await fetchSessions();
    expect(listed()).toEqual(['a', 'b']);
    expect(useSessionStore.getState()).toMatchObject({ hasMore: true, nextCursor: 'c2', isLoading: false, error: null });
    await loadMore();
    expect(listed()).toEqual(['a', 'b', 'c']);
    expect(useSessionStore.getState()).toMatchObject({ hasMore: false, nextCursor: null });
    expect(apiCalls(fake)).toEqual([
      'GET /sessions?sort=created_at&order=desc&limit=100',
      'GET /sessions?sort=created_at&order=desc&limit=100&cursor=c2',
    ]);
  });

  it('a failure keeps the list and sets the error', async () => {
    installFakeShell({ 'GET /sessions': () => { throw '500: down'; } });
    useSessionStore.getState().setSessions([{ id: 'kept' }]);
    await fetchSessions();
    expect(listed()).toEqual(['kept']);
    expect(useSessionStore.getState()).toMatchObject({ error: 'サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。', isLoading: false });
  });

  it('a next page that fails keeps the list and is told as its own failure; loadMore asks for it again', async () => {
    let down = true;
    installFakeShell({ 'GET /sessions': (path) => (path.includes('cursor=p2') ? (down ? Promise.reject('500: down') : page(['c'])) : page(['a', 'b'])) });
    useSessionStore.setState({ sessions: [{ id: 'a' }, { id: 'b' }], hasMore: true, nextCursor: 'p2' });
    await loadMore();
    expect(listed()).toEqual(['a', 'b']);
    expect(useSessionStore.getState()).toMatchObject({ error: null, isLoading: false, nextCursor: 'p2' });
    expect(useLibraryStore.getState().moreError).toEqual(expect.objectContaining({ message: '500: down' }));
    down = false;
    await loadMore();
    expect(listed()).toEqual(['a', 'b', 'c']);
    expect(useLibraryStore.getState().moreError).toBeNull();
  });

  it('a next page that arrives after the list was replaced is dropped', async () => {
    const slow = deferred<unknown>();
    installFakeShell({
      'GET /sessions': (path) => (path.includes('cursor=') ? slow.promise : page(['new'])),
      'GET /search/sessions': () => page(['hit']),
    });
    useSessionStore.setState({ sessions: [{ id: 'old' }], hasMore: true, nextCursor: 'p2' });
    const more = loadMore();
    await searchLibrary('hit', 'all');
    slow.resolve(page(['unrelated']));
    await more;
    expect(listed()).toEqual(['hit']);
  });
});

describe('the search of the library', () => {
  it('a blank text reloads the first page; a folder filter sends its folder id', async () => {
    const fake = installFakeShell({ 'GET /sessions': () => page(['a']), 'GET /search/sessions': () => page([]) });
    meetingSpaceStore.setState({ spaces: [{ id: 'f1', name: 'F', folderId: 'f1', createdAt: '', updatedAt: '', origin: 'server' }] });
    await searchLibrary('   ', 'f1');
    await searchLibrary(' 定例 ', 'f1');
    await searchLibrary('定例', 'unfiled');
    expect(apiCalls(fake)).toEqual([
      'GET /sessions?sort=created_at&order=desc&limit=100',
      `GET /search/sessions?q=${encodeURIComponent('定例')}&folder_id=f1`,
      `GET /search/sessions?q=${encodeURIComponent('定例')}`,
    ]);
  });

  it('results replace the list; the next page pages the search itself, and only with a cursor', async () => {
    const fake = installFakeShell({
      'GET /search/sessions': (path) => (path.includes('cursor=k2') ? page(['r3'], { hasMore: true }) : page(['r1', 'r2'], { hasMore: true, nextCursor: 'k2' })),
    });
    useSessionStore.getState().setSessions([{ id: 'x' }]);
    await searchLibrary('r', 'all');
    expect(listed()).toEqual(['r1', 'r2']);
    expect(useLibraryStore.getState().activeSearch).toEqual({ query: 'r' });
    await loadMore();
    expect(listed()).toEqual(['r1', 'r2', 'r3']);
    // hasMore without a cursor: nothing to page with.
    const { hasMore, nextCursor } = useSessionStore.getState();
    expect(canLoadMore(hasMore, nextCursor)).toBe(false);
    expect(apiCalls(fake)).toEqual(['GET /search/sessions?q=r', 'GET /search/sessions?q=r&cursor=k2']);
    // The first page again ends the search.
    installFakeShell({ 'GET /sessions': () => page(['p1']) });
    await fetchSessions();
    expect(useLibraryStore.getState().activeSearch).toBeNull();
  });

  it('404 on the search route: the legacy route; a 500 is not repeated and shows', async () => {
    const fake = installFakeShell({ 'GET /search/sessions': () => { throw '404: nope'; }, 'GET /sessions/search': () => [{ id: 'legacy' }] });
    await searchLibrary('q', 'all');
    expect(listed()).toEqual(['legacy']);
    expect(apiCalls(fake)).toEqual(['GET /search/sessions?q=q', 'GET /sessions/search?q=q']);
    const failing = installFakeShell({ 'GET /search/sessions': () => { throw '500: boom'; } });
    await searchLibrary('q', 'all');
    expect(apiCalls(failing)).toEqual(['GET /search/sessions?q=q']);
    expect(useSessionStore.getState().error).toBe('サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。');
    expect(listed()).toEqual(['legacy']);
  });
});

describe('the refresh on window focus', () => {
  const routes = (counts: { folders: number; sessions: number; search: number }): Record<string, ApiHandler> => ({
    'GET /folders': () => (counts.folders++, { folders: [] }),
    'GET /sessions': () => (counts.sessions++, page(['a'])),
    'GET /search/sessions': () => (counts.search++, page(['hit'])),
  });

  it('two focus events 5 s apart, the first more than 20 s after the last refresh: one refresh', async () => {
    const time = useFakeTime('2025-04-02T10:00:00+09:00');
    const counts = { folders: 0, sessions: 0, search: 0 };
    const shell = installFakeShell(routes(counts));
    await refreshLibrary('mount');
    const unlisten = await currentWindow.onFocusChanged((focused) => focused && void refreshOnFocus());
    await time.advance(10);
    expect(counts).toEqual({ folders: 1, sessions: 1, search: 0 });

    await time.advance(15_000);
    shell.fire('tessaran://focus', { focused: true });
    await time.flush();
    expect(counts.sessions).toBe(1);

    await time.advance(6_000);
    shell.fire('tessaran://focus', { focused: false });
    shell.fire('tessaran://focus', { focused: true });
    await time.flush();
    await time.advance(5_000);
    shell.fire('tessaran://focus', { focused: true });
    await time.flush();
    expect(counts).toEqual({ folders: 2, sessions: 2, search: 0 });

    // Over a search, the refresh repeats the search instead of listing unrelated sessions.
    await searchLibrary('hit', 'all');
    await time.advance(20_000);
    shell.fire('tessaran://focus', { focused: true });
    await time.flush();
    expect(counts).toEqual({ folders: 3, sessions: 2, search: 2 });
    expect(listed()).toEqual(['hit']);
    unlisten();
  });

  it('a failed folder sync on focus is logged under its own name and the list still loads', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell({ 'GET /folders': () => { throw '500: x'; }, 'GET /sessions': () => page(['a']) });
    await refreshOnFocus();
    await flush();
    expect(error.mock.calls.some((c) => c[0] === '[SessionListPage] syncLibrary (focus) failed:')).toBe(true);
    expect(listed()).toEqual(['a']);
  });
});
