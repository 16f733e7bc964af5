// The AI chat's conversation for the life of the page (it survives switching sections):
// the messages, the backend's conversation summary and state, the answer streaming in,
// the sessions the chat knows by id and the candidate sessions.
import { create } from 'zustand';
import { getSessions, streamChat } from '../../api/operations';
import type { ChatStreamEvent, UsedSession } from '../../api/normalize/chat';
import { useUIStore } from '../../stores/uiStore';
import { clock } from '../../lib/clock';
import { newestFive, type ChatSession } from './lib/labels';
import { chatScope, chatStreamBody, failureText, historyOf, type ConversationState } from './lib/scope';

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
  createdAt: string;
  sessionRefs?: string[];
  usedSearch?: boolean;
}

export const NO_ANSWER_TEXT = '(応答を取得できませんでした)';
export const ERROR_PREFIX = 'エラーが発生しました: ';
/**
 * After the streaming command has answered, events it emitted may still be on their
 * way; a stream that has sent no "done" or "error" by then ends with what it streamed.
 */
export const STREAM_END_GRACE_MS = 300;

interface ChatState {
  messages: ChatMessage[];
  conversationSummary: string;
  conversationState: ConversationState | null;
  sending: boolean;
  streamedText: string;
  sessions: Record<string, ChatSession>;
  candidates: ChatSession[];
  send: (text: string) => Promise<void>;
  reset: () => void;
  loadRecent: () => Promise<void>;
  remember: (sessions: ChatSession[]) => void;
  setCandidates: (sessions: ChatSession[]) => void;
  chooseContext: (session: ChatSession) => void;
}

const nowIso = () => clock.date().toISOString();

export const useChatStore = create<ChatState>((set, get) => {
  const replaceLast = (m: ChatMessage) => set((s) => ({ messages: [...s.messages.slice(0, -1), m] }));

  return {
    messages: [],
    conversationSummary: '',
    conversationState: null,
    sending: false,
    streamedText: '',
    sessions: {},
    candidates: [],

    remember: (list) =>
      set((s) => {
        const sessions = { ...s.sessions };
        for (const x of list) if (x && typeof x.id === 'string') sessions[x.id] = { ...sessions[x.id], ...x };
        return { sessions };
      }),

    setCandidates: (candidates) => set({ candidates }),

    loadRecent: async () => {
      try {
        const page = await getSessions(undefined, undefined, undefined, 20);
        get().remember(page.items);
        set({ candidates: newestFive(page.items) });
      } catch {
        /* the chat works without them */
      }
    },

    chooseContext: (session) => {
      useUIStore.getState().setAiContextSession(session.id);
      get().remember([session]);
      set((s) => ({
        conversationState: { ...(s.conversationState ?? {}), active_session_id: session.id, active_session_title: session.title ?? '' },
      }));
    },

    reset: () => {
      useUIStore.getState().clearAiContext();
      set({ messages: [], conversationSummary: '', conversationState: null });
      void get().loadRecent();
    },

    send: async (raw) => {
      const text = raw.trim();
      const start = get();
      if (text === '' || start.sending) return;
      const ui = useUIStore.getState();
      const scope = chatScope({
        contextMode: ui.aiContextMode,
        contextSessionId: ui.aiContextSessionId,
        conversationState: start.conversationState,
        candidates: start.candidates,
      });
      const body = chatStreamBody(text, scope, historyOf(start.messages), start.conversationSummary, start.conversationState);
      set({
        messages: [
          ...start.messages,
          { role: 'user', content: text, createdAt: nowIso() },
          { role: 'assistant', content: '', createdAt: nowIso() },
        ],
        sending: true,
        streamedText: '',
      });

      let used: UsedSession[] = [];
      let usedSearch = false;
      let finished = false;
      let endTimer: ReturnType<typeof setTimeout> | null = null;
      let unlisten: (() => void) | null = null;

      const answer = (content: string): ChatMessage => {
        const m: ChatMessage = { role: 'assistant', content, usedSearch, createdAt: nowIso() };
        if (used.length > 0) m.sessionRefs = used.map((u) => u.session_id);
        return m;
      };
      const finish = (last: ChatMessage, next?: Partial<ChatState>) => {
        if (finished) return;
        finished = true;
        if (endTimer !== null) clearTimeout(endTimer);
        unlisten?.();
        replaceLast(last);
        set({ ...next, sending: false, streamedText: '' });
      };

      const onEvent = (payload: ChatStreamEvent) => {
        if (finished) return;
        switch (payload.type) {
          case 'meta': {
            used = payload.usedSessions;
            usedSearch = payload.usedSearch;
            if (used.length > 0 && useUIStore.getState().aiContextMode !== 'fixed') {
              useUIStore.getState().setAiMatchedSessionIds(used.map((u) => u.session_id));
            }
            const known = get().sessions;
            const unknown = used.filter((u) => !known[u.session_id]).map((u) => ({ id: u.session_id, title: u.title ?? '' }));
            if (unknown.length > 0) get().remember(unknown);
            break;
          }
          case 'token': {
            const streamed = get().streamedText + payload.text;
            set({ streamedText: streamed });
            replaceLast({ role: 'assistant', content: streamed, createdAt: get().messages.at(-1)?.createdAt ?? nowIso() });
            break;
          }
          case 'done': {
            const next: Partial<ChatState> = {};
            if (payload.conversationState) next.conversationState = payload.conversationState;
            if (payload.conversationSummaryNext !== undefined) next.conversationSummary = payload.conversationSummaryNext;
            finish(answer(payload.fullText || get().streamedText || NO_ANSWER_TEXT), next);
            break;
          }
          case 'error':
            finish({ role: 'assistant', content: ERROR_PREFIX + failureText(payload.message), createdAt: nowIso() });
            break;
        }
      };
      const onEnd = () => {
        if (finished) return;
        endTimer = setTimeout(() => finish(answer(get().streamedText || NO_ANSWER_TEXT)), STREAM_END_GRACE_MS);
      };

      const remove = await streamChat(body, onEvent, onEnd);
      if (finished) remove();
      else unlisten = remove;
    },
  };
});
