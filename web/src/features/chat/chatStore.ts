// The AI chat's conversation for the life of the page (it survives switching sections):
// the messages, the backend's conversation summary and state, the answer streaming in,
// the sessions the chat knows by id and the candidate sessions.
import { create } from 'zustand';
import { getSessions, streamChat } from '../../api/operations';
import { isDropped, UNANSWERED_TEXT, UNREADABLE_TEXT } from '../../api/errors';
import { STREAM_BOUND_MS, STREAM_QUIET_BOUND_MS } from '../../api/bounds';
import { fetchRead } from '../../api/query';
import type { ChatStreamEvent, UsedSession } from '../../api/normalize/chat';
import { useUIStore } from '../../stores/uiStore';
import { clock } from '../../lib/clock';
import { onStorageAccountChange } from '../../lib/accountStorage';
import { newestFive, type ChatSession } from './lib/labels';
import { chatScope, chatStreamBody, failureText, historyOf, streamFailureReason, STREAM_FAILURE_TEXT, type ConversationState } from './lib/scope';

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
  createdAt: string;
  sessionRefs?: string[];
  usedSearch?: boolean;
  /** An answer that failed: the question it answers, which "再試行" asks again. */
  failedQuestion?: string;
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
  /** The failure of the last read of the candidates, with what reads them again (null: read). */
  candidatesFailure: { error: unknown; retry: () => void } | null;
  /** Records how the last read of the candidates ended: null when it was read. */
  setCandidatesFailure: (failure: { error: unknown; retry: () => void } | null) => void;
  send: (text: string) => Promise<void>;
  /** Asks the question of the failed last answer again, in its place. */
  retryFailed: () => Promise<void>;
  reset: () => void;
  loadRecent: () => Promise<void>;
  remember: (sessions: ChatSession[]) => void;
  setCandidates: (sessions: ChatSession[]) => void;
  chooseContext: (session: ChatSession) => void;
}

const nowIso = () => clock.date().toISOString();

/** The text of a failed answer: what went wrong in Japanese (the failure itself goes to the log). */
export function failedAnswerText(message: unknown): string {
  console.error('[AiChatPage] the answer failed:', message);
  const text = typeof message === 'string' ? failureText(message) : '';
  return ERROR_PREFIX + (text === '' ? STREAM_FAILURE_TEXT : streamFailureReason(text));
}

/** How long a question waits for the command of an answer a reset ended (its events would reach the question's stream). */
export const RESET_STREAM_WAIT_MS = 30_000;

// The running answer: a reset stops it; `settled` resolves once its streaming command has
// answered, when its events can no longer arrive.
let running: { stop: () => void; stopped: boolean; settled: Promise<void> } | null = null;
// Counts the accounts the chat has been held under: a question asked under one is never sent under the next.
let accountEpoch = 0;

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
    candidatesFailure: null,

    remember: (list) =>
      set((s) => {
        const sessions = { ...s.sessions };
        for (const x of list) if (x && typeof x.id === 'string') sessions[x.id] = { ...sessions[x.id], ...x };
        return { sessions };
      }),

    setCandidates: (candidates) => set({ candidates }),
    setCandidatesFailure: (candidatesFailure) => set({ candidatesFailure }),

    loadRecent: async () => {
      const asked = accountEpoch;
      try {
        const page = await fetchRead(['sessions', 'chat', 20], () => getSessions(undefined, undefined, undefined, 20));
        if (asked !== accountEpoch) return;
        get().remember(page.items);
        set({ candidates: newestFive(page.items), candidatesFailure: null });
      } catch (e) {
        // The chat works without them; that they could not be read is told where they would be.
        console.error('[AiChatPage] recent sessions read failed:', e);
        if (asked === accountEpoch && !isDropped(e)) set({ candidatesFailure: { error: e, retry: () => void get().loadRecent() } });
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
      running?.stop();
      useUIStore.getState().clearAiContext();
      set({ messages: [], conversationSummary: '', conversationState: null, sending: false, streamedText: '' });
      void get().loadRecent();
    },

    retryFailed: async () => {
      const { messages, sending } = get();
      const question = messages.at(-1)?.failedQuestion;
      if (sending || question === undefined) return;
      set({ messages: messages.slice(0, -2) });
      await get().send(question);
    },

    send: async (raw) => {
      const text = raw.trim();
      if (text === '' || get().sending) return;
      set({ sending: true });
      // A stream a reset ended may still be answering: its events would reach this one.
      const ended = running;
      if (ended?.stopped) {
        const asked = accountEpoch;
        let timer: ReturnType<typeof setTimeout> | undefined;
        await Promise.race([ended.settled, new Promise<void>((r) => (timer = setTimeout(r, RESET_STREAM_WAIT_MS)))]);
        clearTimeout(timer);
        if (asked !== accountEpoch) return;
      }
      const start = get();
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
      // The streaming command has answered: none of its events can arrive any more.
      let answered = false;
      let endTimer: ReturnType<typeof setTimeout> | null = null;
      let quietTimer: ReturnType<typeof setTimeout> | null = null;
      let wholeTimer: ReturnType<typeof setTimeout> | null = null;
      let unlisten: (() => void) | null = null;
      let resolveSettled = () => undefined as void;
      const settle = () => {
        answered = true;
        resolveSettled();
      };
      const clearTimers = () => {
        for (const t of [endTimer, quietTimer, wholeTimer]) if (t !== null) clearTimeout(t);
      };
      const me = {
        stopped: false,
        stop: () => {
          if (!finished) me.stopped = true;
          finished = true;
          clearTimers();
          unlisten?.();
        },
        settled: new Promise<void>((resolve) => (resolveSettled = resolve)),
      };
      running = me;

      const answer = (content: string): ChatMessage => {
        const m: ChatMessage = { role: 'assistant', content, usedSearch, createdAt: nowIso() };
        if (used.length > 0) m.sessionRefs = used.map((u) => u.session_id);
        return m;
      };
      const finish = (last: ChatMessage, next?: Partial<ChatState>) => {
        if (finished) return;
        finished = true;
        clearTimers();
        unlisten?.();
        replaceLast(last);
        set({ ...next, sending: false, streamedText: '' });
      };
      const failed = (reason: string) => finish({ role: 'assistant', content: ERROR_PREFIX + reason, createdAt: nowIso(), failedQuestion: text });

      // The proxy ends an answer that goes quiet or runs too long and says so; these
      // end it in the page when even that word does not come.
      const noAnswer = () => {
        if (finished) return;
        console.error('[AiChatPage] no answer within its bound');
        // Its command may still answer: the next question waits for it.
        me.stopped = !answered;
        failed(UNANSWERED_TEXT);
      };
      const heard = () => {
        if (quietTimer !== null) clearTimeout(quietTimer);
        quietTimer = setTimeout(noAnswer, STREAM_QUIET_BOUND_MS);
      };
      heard();
      wholeTimer = setTimeout(noAnswer, STREAM_BOUND_MS);

      const onEvent = (payload: ChatStreamEvent) => {
        if (finished) return;
        heard();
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
            finish({ role: 'assistant', content: failedAnswerText(payload.message), createdAt: nowIso(), failedQuestion: text });
            break;
        }
      };
      const onEnd = () => {
        settle();
        if (finished) return;
        // A reply that ended without done keeps what it streamed; one that streamed
        // nothing (a page, garbage, an empty body) was no answer.
        endTimer = setTimeout(() => {
          const streamed = get().streamedText;
          if (streamed !== '') finish(answer(streamed));
          else {
            console.error('[AiChatPage] the reply ended without an answer');
            failed(UNREADABLE_TEXT);
          }
        }, STREAM_END_GRACE_MS);
      };

      const remove = await streamChat(body, onEvent, onEnd, settle);
      if (finished) remove();
      else unlisten = remove;
    },
  };
});

// The conversation, its sessions and its candidates belong to the account they were held
// under: a sign-out or another account ends them (the answer streaming in included).
onStorageAccountChange(() => {
  accountEpoch++;
  running?.stop();
  useUIStore.getState().clearAiContext();
  useChatStore.setState({ messages: [], conversationSummary: '', conversationState: null, sending: false, streamedText: '', sessions: {}, candidates: [], candidatesFailure: null });
});
