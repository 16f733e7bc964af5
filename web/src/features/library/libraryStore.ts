// Loading the library's list: pages of GET /sessions, a search that replaces the list,
// the next page of either, and the refresh at mount and on window focus. The list
// itself is useSessionStore's; this store only knows what the list currently is.
import { create } from 'zustand';
import { getSessions, searchSessions } from '../../api/operations';
import { isDropped, reportFailure } from '../../api/errors';
import { fetchRead } from '../../api/query';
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
  /** The failure of the last read of a next page (null: none); the list read before stays. */
  moreError: unknown;
}

export const useLibraryStore = create<LibraryState>(() => ({ activeSearch: null, lastRefreshAt: null, moreError: null }));

// Bumped whenever the list is replaced: a next page asked for an earlier list is dropped.
let listEpoch = 0;
// Bumped whenever a read that replaces the list starts: only the newest one's reply
// replaces it, and a next page asked for before it is dropped.
let replaceSeq = 0;
// The reads whose end the spinner waits for: a newer replacing read takes the place of
// those before it, so that their replies neither apply nor hide its spinner.
let pending = new Set<object>();
// While a replacing read runs: what the list is to hold once it answers (a focus refresh
// then reads that again, not what the list holds now).
let wanted: { search: ActiveSearch | null; seq: number } | null = null;
// The last read of the list, as "再試行" repeats it.
let lastRead: () => Promise<void> = () => fetchSessions();

const rowsOf = (items: unknown): SessionRow[] =>
  (Array.isArray(items) ? items : [])
    .filter((s): s is SessionRecord => s !== null && typeof s === 'object' && typeof (s as SessionRecord).id === 'string')
    .map(normalizeSession);

interface Page {
  items: unknown;
  hasMore: boolean;
  nextCursor: string | null;
}

/**
 * Reads a page of the list: with a cursor it is appended to the list it was asked for,
 * else it replaces the list (as `search`'s results, or the first page without one).
 * The reply is applied unless the account changed meanwhile or a newer read took its place.
 */
async function readList(read: () => Promise<Page>, cursor: string | null | undefined, search: ActiveSearch | null): Promise<void> {
  const store = useSessionStore.getState();
  const append = Boolean(cursor);
  const token = {};
  if (!append) {
    replaceSeq += 1;
    pending = new Set();
    wanted = { search, seq: replaceSeq };
  }
  pending.add(token);
  const at = { account: store.currentAccountId, epoch: listEpoch, seq: replaceSeq };
  const current = () => pending.has(token) && useSessionStore.getState().currentAccountId === at.account;
  // A next page that failed is told in its place (the list stays); "再試行" there asks for it again.
  if (!append) lastRead = () => readList(read, cursor, search);
  // A new first page replaces the list on show without a spinner.
  if (append || search || store.sessions.length === 0) store.setIsLoading(true);
  if (append) useLibraryStore.setState({ moreError: null });
  else store.setError(null);
  try {
    const page = await read();
    if (!current() || (append && (at.epoch !== listEpoch || at.seq !== replaceSeq))) return;
    const s = useSessionStore.getState();
    if (append) s.appendSessions(rowsOf(page.items));
    else {
      listEpoch += 1;
      s.setSessions(rowsOf(page.items));
      useLibraryStore.setState({ moreError: null });
      useLibraryStore.setState({ activeSearch: search });
    }
    s.setHasMore(page.hasMore);
    s.setNextCursor(page.nextCursor);
  } catch (e) {
    if (current() && !isDropped(e)) {
      if (append) {
        if (at.epoch === listEpoch && at.seq === replaceSeq) {
          console.error('[SessionListPage] next page read failed:', e);
          useLibraryStore.setState({ moreError: e });
        }
      } else useSessionStore.getState().setError(reportFailure('[SessionListPage] list read failed:', e));
    }
    throw e;
  } finally {
    if (wanted?.seq === at.seq && !append) wanted = null;
    pending.delete(token);
    if (pending.size === 0) useSessionStore.getState().setIsLoading(false);
  }
}

/** A page of GET /sessions: the first replaces the list, one with a cursor is appended. */
export function fetchSessions(cursor?: string | null): Promise<void> {
  return readList(
    () =>
      fetchRead(['sessions', 'library', cursor ?? null], async () => {
        const page = await getSessions(undefined, undefined, undefined, PAGE_SIZE, cursor ?? undefined);
        return { items: page.items, hasMore: page.hasMore, nextCursor: page.nextCursor ?? null };
      }),
    cursor,
    null,
  ).catch((e) => console.error('[SessionListPage] fetchSessions failed:', e));
}

function runSearch(search: ActiveSearch, cursor?: string): Promise<void> {
  return readList(
    () =>
      fetchRead(['search', 'sessions', search.query, search.folderId ?? null, cursor ?? null], async () => {
        const reply = await searchSessions(search.query, search.folderId, cursor);
        const nextCursor = typeof reply.nextCursor === 'string' && reply.nextCursor !== '' ? reply.nextCursor : null;
        return { items: reply.items, hasMore: Boolean(reply.hasMore), nextCursor };
      }),
    cursor,
    search,
  ).catch(() => undefined);
}

/** Repeats the last read of the list (its "再試行"). */
export function retryLibraryRead(): Promise<void> {
  return lastRead().catch(() => undefined);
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
  const search = reason === 'focus' ? (wanted ? wanted.search : useLibraryStore.getState().activeSearch) : null;
  return search ? runSearch(search) : fetchSessions();
}

/** A window focus: a refresh when the last one is at least 20 s old. */
export function refreshOnFocus(): Promise<void> | null {
  const last = useLibraryStore.getState().lastRefreshAt;
  if (last !== null && clock.now() - last < FOCUS_REFRESH_GAP_MS) return null;
  return refreshLibrary('focus');
}
