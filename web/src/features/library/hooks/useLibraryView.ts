// What both layouts of the library show and do: the directory, the displayed list and
// its labels, the search field, the period, the focused row, paging. The layouts share
// it, so switching between them keeps the search text, the period and the focus.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { SessionRow } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { ALL, buildDirectoryItems, directoryLabel, displayedSessions, type DirectoryItem, type Period } from '../lib/directory';
import { canLoadMore, fetchSessions, loadMore, retryLibraryRead, searchLibrary, useLibraryStore } from '../libraryStore';

export interface LibraryView {
  items: DirectoryItem[];
  displayed: SessionRow[];
  /** "all", "unfiled" or a folder id. */
  filter: string;
  label: string;
  searchText: string;
  setSearchText: (text: string) => void;
  submitSearch: () => void;
  period: Period;
  setPeriod: (p: Period) => void;
  /** Focused row of `displayed` (-1: none). */
  focused: number;
  setFocused: (i: number) => void;
  /** Enter on a row: toggles it in multi-select mode, else opens it. */
  activate: (index: number) => void;
  /** Opens a row's session in the detail pane. */
  open: (index: number) => void;
  isLoading: boolean;
  /** The failure of the last read of the list, and its retry. */
  error: string | null;
  retry: () => void;
  canLoadMore: boolean;
  loadMore: () => void;
  /** The failure of the last next page (its retry is loadMore). */
  moreError: unknown;
  /** Directory filter and period back to all ("フィルタをリセット"). */
  resetFilters: () => void;
  /** Filter to all and no search text ("解除"); a list of search results becomes the first page again. */
  clearAll: () => void;
}

export function useLibraryView(): LibraryView {
  const sessions = useSessionStore((s) => s.sessions);
  const isLoading = useSessionStore((s) => s.isLoading);
  const error = useSessionStore((s) => s.error);
  const hasMore = useSessionStore((s) => s.hasMore);
  const nextCursor = useSessionStore((s) => s.nextCursor);
  const moreError = useLibraryStore((s) => s.moreError);
  const spaces = meetingSpaceStore((s) => s.spaces);
  const sessionToSpace = meetingSpaceStore((s) => s.sessionToSpace);
  const spaceNameFallback = meetingSpaceStore((s) => s.spaceNameFallback);
  const filter = meetingSpaceStore((s) => s.selectedDirectoryFilter);
  const [searchText, setSearchText] = useState('');
  const [period, setPeriod] = useState<Period>('all');
  const [focused, setFocused] = useState(-1);

  const items = useMemo(
    () => buildDirectoryItems(sessions, { spaces, sessionToSpace, spaceNameFallback }),
    [sessions, spaces, sessionToSpace, spaceNameFallback],
  );
  const displayed = useMemo(
    () => displayedSessions(sessions, filter, period, sessionToSpace, clock.now()),
    [sessions, filter, period, sessionToSpace],
  );
  const label = useMemo(() => directoryLabel(filter, items), [filter, items]);

  useEffect(() => setFocused(-1), [displayed, filter, period, sessionToSpace]);

  const open = useCallback((index: number) => {
    const s = displayed[index];
    if (s) useUIStore.getState().selectSession(s.id);
  }, [displayed]);
  const activate = useCallback((index: number) => {
    const s = displayed[index];
    if (!s) return;
    const ui = useUIStore.getState();
    if (ui.isMultiSelectMode) ui.toggleSessionSelection(s.id);
    else ui.selectSession(s.id);
  }, [displayed]);

  return {
    items,
    displayed,
    filter,
    label,
    searchText,
    setSearchText,
    submitSearch: () => void searchLibrary(searchText, filter),
    period,
    setPeriod,
    focused,
    setFocused,
    activate,
    open,
    isLoading,
    error,
    retry: () => void retryLibraryRead(),
    canLoadMore: canLoadMore(hasMore, nextCursor),
    loadMore: () => void loadMore(),
    moreError,
    resetFilters: () => {
      meetingSpaceStore.getState().setSelectedDirectoryFilter(ALL);
      setPeriod('all');
    },
    clearAll: () => {
      meetingSpaceStore.getState().setSelectedDirectoryFilter(ALL);
      setSearchText('');
      if (useLibraryStore.getState().activeSearch) void fetchSessions();
    },
  };
}
