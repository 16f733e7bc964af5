import { create } from 'zustand';
import type { TranslationChunk } from '../bridge/events';
import type { TextAppended } from '../bridge/types';

export type { TranslationChunk } from '../bridge/events';

export type RecordingStatus = 'idle' | 'starting' | 'recording' | 'paused' | 'stopping';
export type SessionMode = 'lecture' | 'meeting' | 'translate' | 'interview';

export interface LiveTurn {
  id: string;
  sessionId?: string;
  speakerId: null;
  speakerLabel: 'unknown';
  startMs: number;
  endMs: number;
  text: string;
  source: 'live_stt';
  revision: 0;
  stableKey: string;
}

interface RecordingFields {
  status: RecordingStatus;
  sessionId: string | null;
  mode: 'ondevice' | 'cloud';
  sessionMode: SessionMode;
  meetingTitle: string;
  elapsedMs: number;
  chunkCount: number;
  liveTranscript: string;
  /** What the bridge added to the live transcript before to make this one, when it said. */
  liveTranscriptAppended: TextAppended | null;
  liveTranscriptTurns: LiveTurn[];
  error: string | null;
  translationLanguage: string | null;
  translationChunks: TranslationChunk[];
  pendingOriginal: string;
  /** Translation requests of this recording still waiting for their reply. */
  translationsInFlight: number;
  /** The sound server has sent nothing for a while (the native side's `recording-stalled`). */
  soundStalled: boolean;
}

export interface RecordingState extends RecordingFields {
  lastSessionId: string | null;
  lastSessionTranscript: string;
  setStatus: (v: RecordingStatus) => void;
  setSessionId: (v: string | null) => void;
  setMode: (v: 'ondevice' | 'cloud') => void;
  setSessionMode: (v: SessionMode) => void;
  setElapsedMs: (v: number) => void;
  setChunkCount: (v: number) => void;
  setLiveTranscript: (v: string, appended?: TextAppended | null) => void;
  setError: (v: string | null) => void;
  setTranslationLanguage: (v: string | null) => void;
  setPendingOriginal: (v: string) => void;
  incrementChunkCount: () => void;
  appendTurn: (t: LiveTurn) => void;
  addTranslationChunk: (c: TranslationChunk) => void;
  translationSent: () => void;
  translationSettled: () => void;
  setLastSession: (id: string, text: string) => void;
  clearLastSession: () => void;
  /** Back to the fields of no recording, but those `keep` names. */
  reset: (keep?: Partial<RecordingFields>) => void;
}

/**
 * A new chunk goes after the others unless its original and the last one's are equal
 * or one holds the other; either way nothing awaits its translation any more.
 */
export function withTranslationChunk(chunks: TranslationChunk[], c: TranslationChunk): { translationChunks?: TranslationChunk[]; pendingOriginal: string } {
  const last = chunks[chunks.length - 1];
  const dup = last !== undefined && (last.original === c.original || last.original.includes(c.original) || c.original.includes(last.original));
  return dup ? { pendingOriginal: '' } : { translationChunks: [...chunks, c], pendingOriginal: '' };
}

const initial = (): RecordingFields => ({
  status: 'idle',
  sessionId: null,
  mode: 'ondevice',
  sessionMode: 'lecture',
  meetingTitle: '',
  elapsedMs: 0,
  chunkCount: 0,
  liveTranscript: '',
  liveTranscriptAppended: null,
  liveTranscriptTurns: [],
  error: null,
  translationLanguage: null,
  translationChunks: [],
  pendingOriginal: '',
  translationsInFlight: 0,
  soundStalled: false,
});

export const useRecordingStore = create<RecordingState>((set) => ({
  ...initial(),
  lastSessionId: null,
  lastSessionTranscript: '',
  setStatus: (status) => set({ status }),
  setSessionId: (sessionId) => set({ sessionId }),
  setMode: (mode) => set({ mode }),
  setSessionMode: (sessionMode) => set({ sessionMode }),
  setElapsedMs: (elapsedMs) => set({ elapsedMs }),
  setChunkCount: (chunkCount) => set({ chunkCount }),
  setLiveTranscript: (liveTranscript, appended = null) => set({ liveTranscript, liveTranscriptAppended: appended }),
  setError: (error) => set({ error }),
  setTranslationLanguage: (translationLanguage) => set({ translationLanguage }),
  setPendingOriginal: (pendingOriginal) => set({ pendingOriginal }),
  incrementChunkCount: () => set((s) => ({ chunkCount: s.chunkCount + 1 })),
  appendTurn: (t) => set((s) => ({ liveTranscriptTurns: [...s.liveTranscriptTurns, t] })),
  addTranslationChunk: (c) => set((s) => withTranslationChunk(s.translationChunks, c)),
  translationSent: () => set((s) => ({ translationsInFlight: s.translationsInFlight + 1 })),
  translationSettled: () => set((s) => ({ translationsInFlight: Math.max(0, s.translationsInFlight - 1) })),
  setLastSession: (lastSessionId, lastSessionTranscript) => set({ lastSessionId, lastSessionTranscript }),
  clearLastSession: () => set({ lastSessionId: null, lastSessionTranscript: '' }),
  reset: (keep) => set({ ...initial(), ...keep }),
}));
