// Loads the session of the detail pane (at mount and on every re-read), gives it its
// suggested title once per run, and keeps the folder store and the recording store
// in step with it. (The library follows the open session into its folder itself.)
import { useCallback, useEffect, useState } from 'react';
import { getSession, updateSession } from '../../../api/operations';
import { reportFailure } from '../../../api/errors';
import { useRead, type Read } from '../../../api/query';
import type { SessionRow } from '../../../api/records';
import { normalizeSession } from '../../../lib/sessionRow';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { useRecordingStore } from '../../../stores/recordingStore';
import { useSessionStore } from '../../../stores/sessionStore';
import { autoTitlePatch } from '../lib/detail';

// Sessions whose automatic title was tried in this run of the application.
const autoTitleTried = new Set<string>();

/** Forgets the tried titles (tests). */
export function resetAutoTitles(): void {
  autoTitleTried.clear();
}

export interface SessionDetailData {
  session: SessionRow | null;
  /** The read of the session: its failure takes the pane's place while no session is shown. */
  read: Read<SessionRow>;
  /** The toast's text: a failed re-read or action while a session is shown. */
  error: string | null;
  reload: () => Promise<void>;
  setSession: (s: SessionRow) => void;
  clearError: () => void;
  /** Shows a failure of `what` in the toast: a text of ours as it is, any other in Japanese (its own text to the log). */
  setError: (failure: unknown, what?: string) => void;
}

/** The session as read, with its suggested title applied once per run. */
async function readSession(sessionId: string): Promise<SessionRow> {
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
  return row;
}

export function useSessionDetailData(sessionId: string): SessionDetailData {
  const read = useRead(['session', sessionId], () => readSession(sessionId));
  const [session, setSessionState] = useState<SessionRow | null>(null);
  const [error, setErrorState] = useState<string | null>(null);

  const setSession = useCallback((s: SessionRow) => {
    setSessionState(s);
    useSessionStore.getState().updateSessionInList(s);
  }, []);

  useEffect(() => {
    if (read.data) setSession(read.data);
  }, [read.data, setSession]);

  // A re-read that fails while the session is shown goes to the toast.
  const failed = read.status === 'failed' ? read.error : null;
  useEffect(() => {
    if (failed !== null && session) setErrorState(reportFailure('[useSessionDetailData] getSession failed:', failed));
    // Only a new failure is told; the session being shown does not change that.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [failed]);

  const { retry } = read;
  const reload = useCallback(async () => {
    setErrorState(null);
    await retry();
  }, [retry]);

  useDetailSideEffects(sessionId, session);

  return {
    session,
    read,
    error,
    reload,
    setSession,
    clearError: useCallback(() => setErrorState(null), []),
    setError: useCallback((failure: unknown, what?: string) => setErrorState(reportFailure(`[SessionDetail] ${what ?? 'failed'}:`, failure, what)), []),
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
