// Candidate sessions while the user types: the backend's suggestion for the question,
// else the session search, 500 ms after the last change.
import { useEffect } from 'react';
import { getChatCandidates, searchSessions } from '../../../api/operations';
import { isDropped } from '../../../api/errors';
import { fetchRead } from '../../../api/query';
import { useUIStore } from '../../../stores/uiStore';
import { useChatStore } from '../chatStore';
import type { ChatSession } from '../lib/labels';

export const CANDIDATE_DELAY_MS = 500;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The reply's primary session and alternatives as {id, title}, in that order. */
export function candidatesOf(reply: unknown): { id: string; title: string }[] {
  if (!isObj(reply)) return [];
  const refs = [reply.primary_session, ...(Array.isArray(reply.alternative_sessions) ? reply.alternative_sessions : [])];
  return refs
    .filter((r): r is Obj => isObj(r) && typeof r.session_id === 'string' && r.session_id !== '')
    .map((r) => ({ id: r.session_id as string, title: typeof r.title === 'string' ? r.title : '' }));
}

/**
 * The backend's suggestion, else the search's results (the suggestion is a help: when it
 * fails the search answers). A search that fails is told where the candidates are.
 */
async function lookUp(message: string, currentId: string | null, recentIds: string[]) {
  const chat = useChatStore.getState();
  try {
    const found = candidatesOf(
      await fetchRead(['chat', 'candidates', message, currentId, recentIds], () =>
        getChatCandidates({
          message,
          current_session_id: currentId ?? undefined,
          recent_session_ids: recentIds.length > 0 ? recentIds : undefined,
        }),
      ).catch(() => null),
    );
    if (found.length > 0) {
      const known = useChatStore.getState().sessions;
      chat.setCandidates(found.map((c) => known[c.id] ?? c));
      chat.setCandidatesFailure(null);
      return;
    }
    const reply = await fetchRead(['search', 'sessions', message], () => searchSessions(message));
    const items = (Array.isArray(reply.items) ? reply.items : []).filter((s): s is ChatSession => isObj(s) && typeof s.id === 'string');
    chat.setCandidatesFailure(null);
    if (items.length > 0) {
      chat.remember(items);
      chat.setCandidates(items.slice(0, 5));
    }
  } catch (e) {
    console.error('[AiChatPage] candidate search failed:', e);
    if (!isDropped(e)) chat.setCandidatesFailure({ error: e, retry: () => void lookUp(message, currentId, recentIds) });
  }
}

export function useChatCandidates(input: string, recording: boolean) {
  const mode = useUIStore((s) => s.aiContextMode);
  const contextId = useUIStore((s) => s.aiContextSessionId);
  const recent = useUIStore((s) => s.recentViewedSessionIds);
  useEffect(() => {
    const message = input.trim();
    if (mode === 'fixed' || message === '' || recording) return;
    const t = setTimeout(() => void lookUp(message, contextId, recent), CANDIDATE_DELAY_MS);
    return () => clearTimeout(t);
  }, [input, mode, contextId, recent, recording]);
}
