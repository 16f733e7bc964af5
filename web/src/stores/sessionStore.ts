import { create } from 'zustand';
import { deleteSession } from '../api/operations';
import { clock } from '../lib/clock';
import { readStorage, removeStorage } from '../lib/storage';
import { useUIStore } from './uiStore';
import { removeSessionDrafts } from '../features/session/stores/memoDrafts';

import type { SessionRow } from '../api/records';

/** A session as the store holds it: a row as `normalizeSession` leaves it. */
export type Session = SessionRow;

const cacheKey = (accountId: string | null) => `tessaran:sessions:${accountId ?? 'anon'}`;

interface SessionCache {
  sessions: Session[];
  hasMore: boolean;
  nextCursor: string | null;
}

function readCache(accountId: string | null): SessionCache | null {
  const raw = readStorage(cacheKey(accountId));
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    if (!v || !Array.isArray(v.sessions)) return null;
    return { sessions: v.sessions, hasMore: Boolean(v.hasMore), nextCursor: v.nextCursor ?? null };
  } catch {
    return null;
  }
}

interface SessionState {
  currentSession: Session | null;
  sessions: Session[];
  isLoading: boolean;
  isLoadingDetail: boolean;
  error: string | null;
  hasMore: boolean;
  nextCursor: string | null;
  lastDeletedAt: number;
  currentAccountId: string | null;
  setCurrentSession: (s: Session | null) => void;
  setSessions: (list: Session[]) => void;
  appendSessions: (list: Session[]) => void;
  setIsLoading: (v: boolean) => void;
  setIsLoadingDetail: (v: boolean) => void;
  setError: (v: string | null) => void;
  setHasMore: (v: boolean) => void;
  setNextCursor: (v: string | null) => void;
  updateSessionInList: (s: Session) => void;
  removeSessionFromList: (id: string) => void;
  removeSessionsFromList: (ids: string[]) => void;
  setCurrentAccount: (accountId: string | null) => void;
  clearAccountCache: (accountId: string | null) => void;
}

const uniqueById = (list: Session[]) => {
  const seen = new Set<string>();
  return list.filter((s) => (seen.has(s.id) ? false : (seen.add(s.id), true)));
};

const initialCache = readCache(null);

export const useSessionStore = create<SessionState>((set, get) => {
  const writeCache = () => {
    const s = get();
    try {
      window.localStorage.setItem(
        cacheKey(s.currentAccountId),
        JSON.stringify({ sessions: s.sessions, hasMore: s.hasMore, nextCursor: s.nextCursor, updatedAt: clock.now() }),
      );
    } catch (e) {
      console.warn('[sessionStore] cache write failed:', e);
    }
  };
  const removeIds = (ids: string[]) => {
    const drop = new Set(ids);
    set((s) => ({
      sessions: s.sessions.filter((x) => !drop.has(x.id)),
      currentSession: s.currentSession && drop.has(s.currentSession.id) ? null : s.currentSession,
      lastDeletedAt: clock.now(),
    }));
    writeCache();
  };
  return {
    currentSession: null,
    sessions: initialCache?.sessions ?? [],
    isLoading: false,
    isLoadingDetail: false,
    error: null,
    hasMore: initialCache?.hasMore ?? false,
    nextCursor: initialCache?.nextCursor ?? null,
    lastDeletedAt: 0,
    currentAccountId: null,
    setCurrentSession: (currentSession) => set({ currentSession }),
    setSessions: (list) => {
      set({ sessions: uniqueById(list) });
      writeCache();
    },
    appendSessions: (list) => {
      const have = new Set(get().sessions.map((s) => s.id));
      const fresh = uniqueById(list).filter((s) => !have.has(s.id));
      if (fresh.length === 0) return;
      set((s) => ({ sessions: [...s.sessions, ...fresh] }));
      writeCache();
    },
    setIsLoading: (isLoading) => set({ isLoading }),
    setIsLoadingDetail: (isLoadingDetail) => set({ isLoadingDetail }),
    setError: (error) => set({ error }),
    setHasMore: (hasMore) => {
      set({ hasMore });
      writeCache();
    },
    setNextCursor: (nextCursor) => {
      set({ nextCursor });
      writeCache();
    },
    updateSessionInList: (session) => {
      set((s) => ({
        sessions: s.sessions.map((x) => (x.id === session.id ? session : x)),
        currentSession: s.currentSession?.id === session.id ? session : s.currentSession,
      }));
      writeCache();
    },
    removeSessionFromList: (id) => removeIds([id]),
    removeSessionsFromList: (ids) => removeIds(ids),
    setCurrentAccount: (accountId) => {
      if (get().currentAccountId === accountId) return;
      const c = readCache(accountId);
      set({
        currentAccountId: accountId,
        sessions: c?.sessions ?? [],
        hasMore: c?.hasMore ?? false,
        nextCursor: c?.nextCursor ?? null,
        currentSession: null,
        error: null,
      });
    },
    clearAccountCache: (accountId) => removeStorage(cacheKey(accountId)),
  };
});

/**
 * Deletes a session on the backend, then drops it from the list and closes its detail
 * pane when it is the open one. Rejects with the failure, changing nothing.
 */
export async function deleteSessionEverywhere(id: string): Promise<void> {
  await deleteSession(id);
  removeSessionDrafts(id);
  useSessionStore.getState().removeSessionFromList(id);
  const ui = useUIStore.getState();
  if (ui.selectedSessionId === id) ui.clearSelectedSession();
}
