// The session's public link, found or made for its owner when the share menu opens:
// the existing link, else (after finalising a session that is not yet) a new one.
// Once known it lasts for the life of the detail pane. While the existing link cannot
// be read, none is made (it would take the place of the one there is).
import { useCallback, useRef, useState } from 'react';
import { createShareLink, finalizeSession, getSession, getShareLink } from '../../../api/operations';
import { errorStatus, isDropped } from '../../../api/errors';
import { fetchRead } from '../../../api/query';
import type { SessionRow } from '../../../api/records';
import { normalizeSession } from '../../../lib/sessionRow';
import { shareLinkFailureText } from '../lib/share';

interface Deps {
  sessionId: string;
  session: SessionRow | null;
  setSession: (s: SessionRow) => void;
  /** The detail's toast. */
  showError: (failure: unknown, what?: string) => void;
  clearError: () => void;
}

export function useShareLink({ sessionId, session, setSession, showError, clearError }: Deps) {
  const [link, setLink] = useState<string | null>(null);
  const [isMaking, setIsMaking] = useState(false);
  /** The failure of the read of the existing link (null: none). */
  const [readError, setReadError] = useState<unknown>(null);
  const busy = useRef(false);
  const owner = session?.isOwner !== false;
  const status = session?.status;

  /** Called as the share menu opens. */
  const ensureLink = useCallback(async () => {
    if (!owner || link || busy.current) return;
    busy.current = true;
    setIsMaking(true);
    clearError();
    try {
      let existing: string | null;
      try {
        existing = await fetchRead(['sessions', sessionId, 'share_link'], () => getShareLink(sessionId));
      } catch (e) {
        if (!isDropped(e)) {
          console.error('[useShareLink] share link read failed:', e);
          setReadError(e);
        }
        return;
      }
      setReadError(null);
      if (existing) {
        setLink(existing);
        return;
      }
      if (status !== 'finalized') {
        try {
          await finalizeSession(sessionId, false, false, false);
          setSession(normalizeSession(await getSession(sessionId)));
        } catch (e) {
          console.error('[useSessionDetailActions] finalize failed:', e);
        }
      }
      try {
        setLink(await createShareLink(sessionId));
      } catch (e) {
        const body = e && typeof e === 'object' && 'response' in e ? (e as { response?: { data?: unknown } }).response?.data : undefined;
        console.error('[useSessionDetailActions] share error', { status: errorStatus(e), body });
        showError(shareLinkFailureText(e));
      }
    } finally {
      busy.current = false;
      setIsMaking(false);
    }
  }, [owner, link, status, sessionId, setSession, showError, clearError]);

  return { link, isMaking, readError, ensureLink };
}
