// Loads the session of the detail pane (at mount and on every re-read), gives it its
// suggested title once per run, and keeps the folder store and the recording store
// in step with it. (The library follows the open session into its folder itself.)
import { useCallback, useEffect, useRef, useState } from 'react';
import { getSession, updateSession } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import type { SessionRow } from '../../../api/records';
import { normalizeSession } from '../../../lib/sessionRow';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { useRecordingStore } from '../../../stores/recordingStore';
import { useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { autoTitlePatch, closesSilently } from '../lib/detail';

// Sessions whose automatic title was tried in this run of the application.
const autoTitleTried = new Set<string>();

/** Forgets the tried titles (tests). */
export function resetAutoTitles(): void {
  autoTitleTried.clear();
}

export interface SessionDetailData {
  session: SessionRow | null;
  isLoading: boolean;
  error: string | null;
  reload: () => Promise<void>;
  setSession: (s: SessionRow) => void;
  clearError: () => void;
  setError: (text: string) => void;
}

export function useSessionDetailData(sessionId: string): SessionDetailData {
  const [session, setSessionState] = useState<SessionRow | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setErrorState] = useState<string | null>(null);
  const alive = useRef(true);
  // Each read has a number; only the newest one's reply is applied.
  const latest = useRef(0);

  const setSession = useCallback((s: SessionRow) => {
    setSessionState(s);
    useSessionStore.getState().updateSessionInList(s);
  }, []);

  const reload = useCallback(async () => {
    const my = ++latest.current;
    const current = () => alive.current && my === latest.current;
    setIsLoading(true);
    setErrorState(null);
    try {
      const record = await getSession(sessionId);
      let row = normalizeSession(record);
      const patch = autoTitlePatch(row);
      if (patch && !autoTitleTried.has(sessionId)) {
        autoTitleTried.add(sessionId);
        try {
          const reply = await updateSession(sessionId, patch);
          row = normalizeSession({ ...record, ...(reply && typeof reply === 'object' ? reply : {}), id: record.id ?? sessionId });
        } catch (e) {
          console.warn('[useSessionDetailData] auto-title apply failed:', e);
          autoTitleTried.delete(sessionId);
        }
      }
      if (!current()) return;
      setSession(row);
    } catch (e) {
      if (!current()) return;
      const text = errorMessage(e);
      if (closesSilently(text)) useUIStore.getState().clearSelectedSession();
      else setErrorState(text);
    } finally {
      if (current()) setIsLoading(false);
    }
  }, [sessionId, setSession]);

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);

  useDetailSideEffects(sessionId, session);

  return {
    session,
    isLoading,
    error,
    reload,
    setSession,
    clearError: useCallback(() => setErrorState(null), []),
    setError: useCallback((text: string) => setErrorState(text), []),
  };
}

function useDetailSideEffects(sessionId: string, session: SessionRow | null) {
  const folders = meetingSpaceStore;
  const folderId = session?.folderId ?? null;
  const lastSessionId = useRecordingStore((s) => s.lastSessionId);

  useEffect(() => {
    folders.getState().syncLibrary().catch((e) => console.warn('[useSessionDetailData] syncLibrary failed:', e));
  }, [folders]);

  useEffect(() => {
    folders
      .getState()
      .syncSessionOrganizations([sessionId], { force: true })
      .catch((e) => console.warn('[useSessionDetailData] syncSessionOrganizations failed:', e));
  }, [folders, sessionId]);

  useEffect(() => {
    if (!folderId) return;
    folders
      .getState()
      .ensureFolderSessionsLoaded(folderId)
      .catch((e) => console.warn('[useSessionDetailData] ensureFolderSessionsLoaded failed:', e));
  }, [folders, folderId]);

  useEffect(() => {
    if (lastSessionId !== null && lastSessionId !== sessionId) useRecordingStore.getState().clearLastSession();
  }, [lastSessionId, sessionId]);
}
