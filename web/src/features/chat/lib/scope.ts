// Which sessions a question is about, what the context label says, and the body of
// the streamed question.
import { GENERAL_FAILURE_TEXT, failureReason } from '../../../api/errors';

export type ContextMode = 'fallback' | 'fixed' | 'auto-matched';
export type ConversationState = Record<string, unknown>;

export interface ChatScope {
  ui_scope: 'session_detail' | 'global_all';
  current_session_id?: string;
  recent_session_ids?: string[];
}

export interface ScopeInput {
  contextMode: ContextMode;
  contextSessionId: string | null;
  conversationState: ConversationState | null;
  candidates: { id: string }[];
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The first rule that applies: fixed session, conversation's session, one candidate, several, none. */
export function chatScope({ contextMode, contextSessionId, conversationState, candidates }: ScopeInput): ChatScope {
  if (contextMode === 'fixed' && contextSessionId) return { ui_scope: 'session_detail', current_session_id: contextSessionId };
  const active = text(conversationState?.active_session_id);
  if (active) return { ui_scope: 'session_detail', current_session_id: active };
  if (candidates.length === 1) return { ui_scope: 'session_detail', current_session_id: candidates[0].id };
  if (candidates.length > 1) {
    return { ui_scope: 'global_all', current_session_id: candidates[0].id, recent_session_ids: candidates.map((c) => c.id) };
  }
  return { ui_scope: 'global_all' };
}

/** The side panel's context line, by the same order as the scope. */
export function contextLabel(input: ScopeInput & { titleOf: (id: string) => string | null | undefined }): string {
  const { contextMode, contextSessionId, conversationState, candidates, titleOf } = input;
  if (contextMode === 'fixed' && contextSessionId) {
    const title = text(titleOf(contextSessionId));
    return title ? `${title}を参照中` : 'セッションを参照中';
  }
  if (text(conversationState?.active_session_id)) {
    const title = text(conversationState?.active_session_title);
    return title ? `${title}を参照中` : 'セッションを参照中';
  }
  if (candidates.length > 0) return '最近のセッションを優先';
  return '質問に応じて自動で判断';
}

export interface HistoryEntry {
  role: 'user' | 'assistant';
  text: string;
}

export const HISTORY_LENGTH = 16;

/** The last 16 messages before the question, as the backend reads them. */
export function historyOf(messages: { role: 'user' | 'assistant'; content: string }[]): HistoryEntry[] {
  return messages.slice(-HISTORY_LENGTH).map((m) => ({ role: m.role, text: m.content }));
}

export interface ChatStreamBody extends ChatScope {
  message: string;
  history: HistoryEntry[];
  conversation_summary?: string;
  conversation_state?: ConversationState;
}

export function chatStreamBody(
  message: string,
  scope: ChatScope,
  history: HistoryEntry[],
  summary: string,
  state: ConversationState | null,
): ChatStreamBody {
  const body: ChatStreamBody = {
    message,
    ui_scope: scope.ui_scope,
    ...(scope.current_session_id ? { current_session_id: scope.current_session_id } : {}),
    ...(scope.recent_session_ids ? { recent_session_ids: scope.recent_session_ids } : {}),
    history,
  };
  if (summary !== '') body.conversation_summary = summary;
  if (state) body.conversation_state = state;
  return body;
}

/** A failure text without a leading "Error:" and the blanks after it. */
export function failureText(message: unknown): string {
  return String(message ?? '').replace(/^\s*Error:\s*/, '');
}

/** A failed answer whose failure says nothing the user can read. */
export const STREAM_FAILURE_TEXT = '回答を受け取れませんでした。再試行してください。';

/** A stream failure's text for the user: Japanese text as it is, a proxy failure in Japanese, else the general text. */
export function streamFailureReason(text: string): string {
  const reason = failureReason(text);
  return reason === GENERAL_FAILURE_TEXT ? STREAM_FAILURE_TEXT : reason;
}
