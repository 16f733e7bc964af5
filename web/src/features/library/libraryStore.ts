// Loading the library's list: pages of GET /sessions, a search that replaces the list,
// the next page of either, and the refresh at mount and on window focus. The list
// itself is useSessionStore's; this store only knows what the list currently is.
import { create } from 'zustand';
import { getSessions, searchSessions } from '../../api/operations';
import { errorMessage } from '../../api/errors';
import type { SessionRecord, SessionRow } from '../../api/records';
import { clock } from '../../lib/clock';
import { normalizeSession } from '../../lib/sessionRow';
import { meetingSpaceStore } from '../../stores/meetingSpaceStore';
import { useSessionStore } from '../../stores/sessionStore';

export const PAGE_SIZE = 100;
/** A focus refresh follows the last refresh by at least this much. */
export const FOCUS_REFRESH_GAP_MS = 20_000;

export interface ActiveSearch {
  query: string;
  folderId?: string;
}

interface LibraryState {
  /** The search whose results the list holds; null while it holds pages of GET /sessions. */
  activeSearch: ActiveSearch | null;
  /** When the last refresh (mount or focus) started, in clock milliseconds. */
  lastRefreshAt: number | null;
}

export const useLibraryStore = create<LibraryState>(() => ({ activeSearch: null, lastRefreshAt: null }));

// Bumped whenever the list is replaced: a next page asked for an earlier list is dropped.
let listEpoch = 0;

const rowsOf = (items: unknown): SessionRow[] =>
  (Array.isArray(items) ? items : [])
    .filter((s): s is SessionRecord => s !== null && typeof s === 'object' && typeof (s as SessionRecord).id === 'string')
    .map(normalizeSession);

/** Applies a reply unless the account changed meanwhile; `append` only onto the list it was asked for. */
function apply(rows: SessionRow[], more: { hasMore: boolean; nextCursor: string | null }, at: { account: string | null; epoch: number }, append: boolean, search: ActiveSearch | null) {
  const store = useSessionStore.getState();
  if (store.currentAccountId !== at.account) return;
  if (append) {
    if (at.epoch !== listEpoch) return;
    store.appendSessions(rows);
  } else {
    listEpoch += 1;
    store.setSessions(rows);
    useLibraryStore.setState({ activeSearch: search });
  }
  store.setHasMore(more.hasMore);
  store.setNextCursor(more.nextCursor);
}

const snapshot = () => ({ account: useSessionStore.getState().currentAccountId, epoch: listEpoch });

/** A page of GET /sessions: the first replaces the list, one with a cursor is appended. */
export async function fetchSessions(cursor?: string | null): Promise<void> {
  const store = useSessionStore.getState();
  if (store.sessions.length === 0 || cursor) store.setIsLoading(true);
  store.setError(null);
  const at = snapshot();
  try {
    const page = await getSessions(undefined, undefined, undefined, PAGE_SIZE, cursor ?? undefined);
    apply(rowsOf(page.items), { hasMore: page.hasMore, nextCursor: page.nextCursor ?? null }, at, Boolean(cursor), null);
  } catch (e) {
    console.error('[SessionListPage] fetchSessions failed:', e);
    useSessionStore.getState().setError(errorMessage(e));
  } finally {
    useSessionStore.getState().setIsLoading(false);
  }
}

async function runSearch(search: ActiveSearch, cursor?: string): Promise<void> {
  const store = useSessionStore.getState();
  store.setIsLoading(true);
  store.setError(null);
  const at = snapshot();
  try {
    const reply = await searchSessions(search.query, search.folderId, cursor);
    const nextCursor = typeof reply.nextCursor === 'string' && reply.nextCursor !== '' ? reply.nextCursor : null;
    apply(rowsOf(reply.items), { hasMore: Boolean(reply.hasMore), nextCursor }, at, Boolean(cursor), search);
  } catch (e) {
    useSessionStore.getState().setError(errorMessage(e));
  } finally {
    useSessionStore.getState().setIsLoading(false);
  }
}

/**
 * The search of the library's field: a blank text reloads the first page; otherwise the
 * results (within the selected folder when the directory filter is a real folder)
 * replace the list.
 */
export function searchLibrary(text: string, directoryFilter: string): Promise<void> {
  const query = text.trim();
  if (query === '') return fetchSessions();
  const space = meetingSpaceStore.getState().getSpaceById(directoryFilter);
  return runSearch(space ? { query, folderId: space.folderId } : { query });
}

/** Whether "さらに読み込む" has a next page to load: a search pages only with the cursor of its reply. */
export function canLoadMore(hasMore: boolean, nextCursor: string | null): boolean {
  return hasMore && nextCursor !== null;
}

/** The next page of what the list holds: more sessions, or more results of the search. */
export function loadMore(): Promise<void> {
  const { nextCursor } = useSessionStore.getState();
  if (!nextCursor) return Promise.resolve();
  const { activeSearch } = useLibraryStore.getState();
  return activeSearch ? runSearch(activeSearch, nextCursor) : fetchSessions(nextCursor);
}

/**
 * The folders and the list again: at mount (the first page) and on focus (the first
 * page, or the search the list holds once more).
 */
export function refreshLibrary(reason: 'mount' | 'focus'): Promise<void> {
  useLibraryStore.setState({ lastRefreshAt: clock.now() });
  meetingSpaceStore
    .getState()
    .syncLibrary()
    .catch((e) => console.error(reason === 'focus' ? '[SessionListPage] syncLibrary (focus) failed:' : '[SessionListPage] syncLibrary failed:', e));
  const search = reason === 'focus' ? useLibraryStore.getState().activeSearch : null;
  return search ? runSearch(search) : fetchSessions();
}

/** A window focus: a refresh when the last one is at least 20 s old. */
export function refreshOnFocus(): Promise<void> | null {
  const last = useLibraryStore.getState().lastRefreshAt;
  if (last !== null && clock.now() - last < FOCUS_REFRESH_GAP_MS) return null;
  return refreshLibrary('focus');
}
