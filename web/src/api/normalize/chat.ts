// The events of the chat stream (`chat-stream`): meta, token, done and error, each
// with its fields typed; anything else is null.
import { isObj, optText } from './fields';

export interface UsedSession {
  session_id: string;
  title?: string;
}

export type ChatStreamEvent =
  | { type: 'meta'; usedSessions: UsedSession[]; usedSearch: boolean }
  | { type: 'token'; text: string }
  | {
      type: 'done';
      fullText: string;
      /** The backend's own state, sent back with the next question as it came. */
      conversationState?: Record<string, unknown>;
      conversationSummaryNext?: string;
    }
  | { type: 'error'; message: string };

function usedSessionsOf(v: unknown): UsedSession[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((u): u is Record<string, unknown> & { session_id: string } => isObj(u) && typeof u.session_id === 'string' && u.session_id !== '')
    .map((u) => (typeof u.title === 'string' ? { session_id: u.session_id, title: u.title } : { session_id: u.session_id }));
}

export function normalizeChatEvent(payload: unknown): ChatStreamEvent | null {
  if (!isObj(payload)) return null;
  switch (payload.type) {
    case 'meta':
      return { type: 'meta', usedSessions: usedSessionsOf(payload.used_sessions), usedSearch: payload.used_search === true };
    case 'token':
      return typeof payload.text === 'string' ? { type: 'token', text: payload.text } : null;
    case 'done': {
      const e: ChatStreamEvent = { type: 'done', fullText: optText(payload.full_text) ?? '' };
      if (isObj(payload.conversation_state)) e.conversationState = payload.conversation_state;
      if (typeof payload.conversation_summary_next === 'string') e.conversationSummaryNext = payload.conversation_summary_next;
      return e;
    }
    case 'error':
      // A message that is not text (an object of the backend's) is none.
      return { type: 'error', message: typeof payload.message === 'string' ? payload.message : isObj(payload.message) ? optText(payload.message.message) ?? '' : '' };
    default:
      return null;
  }
}
