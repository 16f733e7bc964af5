import { create } from 'zustand';
import { readStorage, writeStorage } from '../lib/storage';

export type SectionId = 'home' | 'sessions' | 'ai' | 'calendar' | 'insights' | 'todo' | 'import' | 'settings';
export const SECTION_IDS: SectionId[] = ['home', 'sessions', 'ai', 'calendar', 'insights', 'todo', 'import', 'settings'];

export interface UIState {
  activeSection: SectionId;
  isSidebarCollapsed: boolean;
  /**
   * The session open in the detail pane (shown beside home, sessions and calendar, see
   * DETAIL_SECTIONS); while it is set the library is its narrow column. Null: none open.
   */
  selectedSessionId: string | null;
  recentViewedSessionIds: string[];
  /** The library's multi-selection for batch move and delete; independent of the open session. */
  isMultiSelectMode: boolean;
  selectedSessionIds: Set<string>;
  isSearchOpen: boolean;
  searchQuery: string;
  isTutorialOpen: boolean;
  aiContextMode: 'fixed' | 'auto-matched' | 'fallback';
  aiContextSessionId: string | null;
  setActiveSection: (section: SectionId) => void;
  toggleSidebar: () => void;
  selectSession: (id: string | null) => void;
  clearSelectedSession: () => void;
  toggleMultiSelect: () => void;
  toggleSessionSelection: (id: string) => void;
  selectAllSessions: (ids: string[]) => void;
  clearSessionSelection: () => void;
  setSearchOpen: (open: boolean) => void;
  setSearchQuery: (q: string) => void;
  setTutorialOpen: (open: boolean) => void;
  setAiContextSession: (id: string | null) => void;
  setAiMatchedSessionIds: (ids: string[]) => void;
  clearAiContext: () => void;
}

export const SIDEBAR_KEY = 'sidebarCollapsed';

export const useUIStore = create<UIState>((set) => ({
  activeSection: 'home',
  isSidebarCollapsed: readStorage(SIDEBAR_KEY) === 'true',
  selectedSessionId: null,
  recentViewedSessionIds: [],
  isMultiSelectMode: false,
  selectedSessionIds: new Set(),
  isSearchOpen: false,
  searchQuery: '',
  isTutorialOpen: false,
  aiContextMode: 'fallback',
  aiContextSessionId: null,
  setActiveSection: (activeSection) => set({ activeSection }),
  toggleSidebar: () =>
    set((s) => {
      const next = !s.isSidebarCollapsed;
      writeStorage(SIDEBAR_KEY, next ? 'true' : 'false');
      return { isSidebarCollapsed: next };
    }),
  selectSession: (id) =>
    set((s) => ({
      selectedSessionId: id,
      recentViewedSessionIds: id ? [id, ...s.recentViewedSessionIds.filter((x) => x !== id)].slice(0, 5) : s.recentViewedSessionIds,
    })),
  clearSelectedSession: () => set({ selectedSessionId: null, recentViewedSessionIds: [] }),
  toggleMultiSelect: () =>
    set((s) => (s.isMultiSelectMode ? { isMultiSelectMode: false, selectedSessionIds: new Set() } : { isMultiSelectMode: true })),
  toggleSessionSelection: (id) =>
    set((s) => {
      const next = new Set(s.selectedSessionIds);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { selectedSessionIds: next };
    }),
  selectAllSessions: (ids) => set({ selectedSessionIds: new Set(ids) }),
  clearSessionSelection: () => set({ selectedSessionIds: new Set(), isMultiSelectMode: false }),
  setSearchOpen: (isSearchOpen) => set({ isSearchOpen, searchQuery: '' }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
  setTutorialOpen: (isTutorialOpen) => set({ isTutorialOpen }),
  setAiContextSession: (id) => set(id ? { aiContextMode: 'fixed', aiContextSessionId: id } : { aiContextMode: 'fallback', aiContextSessionId: null }),
  setAiMatchedSessionIds: (ids) => set({ aiContextMode: ids.length > 0 ? 'auto-matched' : 'fallback' }),
  clearAiContext: () => set({ aiContextMode: 'fallback', aiContextSessionId: null }),
}));
