// The overlay page's state: what the main window and the native side told it, and
// the assistance answer being shown. Not persisted.
import { create } from 'zustand';
import type { AssistStructured, AssistTodo, FactCheck, TextAppended, TranslationChunk } from '../../bridge';
import { clock } from '../../lib/clock';
import { withTranslationChunk } from '../../stores/recordingStore';

export type OverlayViewMode = 'hidden' | 'folded' | 'compact' | 'expanded' | 'answer';
export const OVERLAY_MODES: readonly OverlayViewMode[] = ['hidden', 'folded', 'compact', 'expanded', 'answer'];

export interface InterviewMessage {
  role: 'interviewer' | 'ai';
  text: string;
  timestamp: number;
}

interface OverlayFields {
  mode: OverlayViewMode;
  isRecording: boolean;
  isPaused: boolean;
  elapsedMs: number;
  chunkCount: number;
  sessionMode: string;
  meetingTitle: string;
  sttMode: string;
  translationLanguage: string | null;
  audioLevel: number;
  partialText: string;
  /** What the bridge added to the text before to make `partialText`, when it said. */
  partialAppended: TextAppended | null;
  translationChunks: TranslationChunk[];
  pendingOriginal: string;
  assistOpen: boolean;
  assistQuery: string;
  assistAnswer: string;
  assistSummary: string | null;
  assistDecisions: string[];
  assistTodos: AssistTodo[];
  assistFollowups: string[];
  assistOpenQuestions: string[];
  assistFactCheck: FactCheck | null;
  assistLoading: boolean;
  assistError: string | null;
  interviewMessages: InterviewMessage[];
  passThrough: boolean;
  captureProtected: boolean;
  /** What the native side told of the recording's storage (`recording-notice`), until closed. */
  notice: string | null;
}

export interface OverlayState extends OverlayFields {
  set: (fields: Partial<OverlayFields>) => void;
  addTranslationChunk: (c: TranslationChunk) => void;
  setAssistStructured: (s: AssistStructured) => void;
  appendAssistAnswer: (text: string) => void;
  clearAssist: () => void;
  addInterviewMessage: (role: InterviewMessage['role'], text: string) => void;
  resetTranscript: () => void;
  reset: () => void;
}

const initial = (): OverlayFields => ({
  mode: 'hidden',
  isRecording: false,
  isPaused: false,
  elapsedMs: 0,
  chunkCount: 0,
  sessionMode: 'lecture',
  meetingTitle: '',
  sttMode: 'ondevice',
  translationLanguage: null,
  audioLevel: 0,
  partialText: '',
  partialAppended: null,
  translationChunks: [],
  pendingOriginal: '',
  assistOpen: false,
  assistQuery: '',
  assistAnswer: '',
  assistSummary: null,
  assistDecisions: [],
  assistTodos: [],
  assistFollowups: [],
  assistOpenQuestions: [],
  assistFactCheck: null,
  assistLoading: false,
  assistError: null,
  interviewMessages: [],
  passThrough: false,
  captureProtected: false,
  notice: null,
});

const list = <T>(v: T[] | undefined): T[] => (Array.isArray(v) ? v : []);

export const useOverlayStore = create<OverlayState>((set) => ({
  ...initial(),
  set: (fields) => set(fields),
  addTranslationChunk: (c) => set((s) => withTranslationChunk(s.translationChunks, c)),
  setAssistStructured: (a) =>
    set({
      assistAnswer: typeof a.answer === 'string' ? a.answer : '',
      assistSummary: a.shortSummary || null,
      assistDecisions: list(a.decisions),
      assistTodos: list(a.todos),
      assistFollowups: list(a.followupQuestions),
      assistOpenQuestions: list(a.openQuestions),
      assistFactCheck: a.factCheck ?? null,
    }),
  appendAssistAnswer: (text) => set((s) => ({ assistAnswer: s.assistAnswer + text })),
  clearAssist: () =>
    set({
      assistQuery: '', assistAnswer: '', assistSummary: null, assistDecisions: [], assistTodos: [], assistFollowups: [],
      assistOpenQuestions: [], assistFactCheck: null, assistLoading: false, assistError: null,
    }),
  addInterviewMessage: (role, text) => set((s) => ({ interviewMessages: [...s.interviewMessages, { role, text, timestamp: clock.now() }] })),
  resetTranscript: () =>
    set({
      mode: 'hidden', isRecording: false, isPaused: false, elapsedMs: 0, audioLevel: 0, chunkCount: 0,
      partialText: '', partialAppended: null, translationChunks: [], pendingOriginal: '', passThrough: false,
    }),
  // The notice of a recording that is starting came before its first push.
  reset: () => set((s) => ({ ...initial(), captureProtected: s.captureProtected, notice: s.notice })),
}));
