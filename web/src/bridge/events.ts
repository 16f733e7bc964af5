// The events the page hears (name → payload), and the ones it sends to the other
// window. Every emission reaches every window, the emitting one included, so each
// is handled only by code of the receiving role.
import type { OverlayStateArgs } from './commands';
import type { TextAppended } from './types';

/** A recognised piece and its Japanese text ("(翻訳不可)" / "(翻訳エラー)" when there is none). */
export interface TranslationChunk {
  original: string;
  translated: string;
}

export interface DownloadProgress {
  fileName: string;
  fileIndex: number;
  totalFiles: number;
  bytesDownloaded: number;
  totalBytes: number | null;
  percent: number;
}

export interface TranslationDownloadProgress extends DownloadProgress {
  language: string;
}

export interface SttTranscript {
  type: 'partial' | 'final';
  /** A partial of the on-device recognisers: the whole live text so far. */
  text: string;
  source: 'ondevice' | 'ondevice_backup' | 'translation_ondevice' | 'cloud';
  detectedLang?: string | null;
  /** With an on-device partial (not enumerable): what was added to the text before. */
  readonly appended?: TextAppended;
}

export interface CloudSttStatus {
  event: 'connected' | 'disconnected' | 'fallback' | 'quotaWarning' | 'quotaExhausted' | 'error';
  remainingSeconds?: number;
  message?: string;
}

export interface AudioLevel {
  rms: number;
  peak: number;
  db: number;
}

export interface BatchTranscribeProgress {
  sessionId: string;
  progress: number;
  windowCount: number;
  textLength?: number;
  chunkCount?: number;
}

/** One server-sent JSON value of the chat stream (the backend's objects carry `type`). */
export type ChatStreamEvent = { type: 'error'; message: string } | { type?: string; [k: string]: unknown };

export interface SessionEvent {
  eventType: string;
  sessionId: string;
  rawJson: string;
}

export type OverlayMode = 'compact' | 'folded' | 'expanded' | 'hidden';
export type GlobalShortcut = 'toggle-overlay' | 'fold-unfold' | 'toggle-recording' | 'toggle-transcript' | 'toggle-shield';

/** Events of the native side. */
export interface NativeEvents {
  'menu-event': string;
  'global-shortcut': GlobalShortcut;
  'overlay-set-mode': OverlayMode;
  'overlay-set-passthrough': boolean;
  'overlay-capture-protected': boolean;
  'overlay-sync-state': OverlayStateArgs;
  'stt-transcript': SttTranscript;
  'recording-elapsed': number;
  'recording-force-stopped': null;
  /** To the main window before the program ends with a recording running: run its normal stop. */
  'recording-stop-requested': null;
  /** The sound server has sent nothing for a while (true), or sends again (false). */
  'recording-stalled': { stalled: boolean };
  /** The machine refused a recording's storage, or the exit waits for a recording (main only). */
  'recording-notice': RecordingNotice;
  /** To the main window: recordings an earlier run left were recovered (take_recovered_recordings lists them). */
  'recordings-recovered': null;
  /** To the main window: the session of a recovered recording is finalised at the backend. */
  'recovered-session-finalized': { sessionId?: string };
  'cloud-stt-status': CloudSttStatus;
  'audio-level-mic': AudioLevel;
  'audio-level-system': AudioLevel;
  'model-download-progress': DownloadProgress;
  'translation-model-download-progress': TranslationDownloadProgress;
  'batch-transcribe-progress': BatchTranscribeProgress;
  'chat-stream': ChatStreamEvent;
  'session-event': SessionEvent;
  'audio-upload-complete': { sessionId?: string };
  'audio-upload-failed': { sessionId?: string; error?: string };
  'gemma-stream-delta': { streamId: string; delta: string };
  'gemma-stream-done': { streamId: string; error?: string };
  'gemma-model-download-progress': DownloadProgress;
  /** Progress of the interview features' download, which this native side does not provide. */
  'interview-feature-progress': { percent: number; label: string };
  /** The shell's focus notification of the current window. */
  'tessaran://focus': { focused: boolean };
}

/**
 * "files": the files can no longer be written, the recording is being stopped;
 * "journal": no journal entry protects the recording against a crash; "exit": the
 * program ends once the recording is cached, a second exit at once.
 */
export interface RecordingNotice {
  sessionId: string;
  kind: 'files' | 'journal' | 'exit';
  message: string;
}

export interface OverlayControl {
  action: 'stop' | 'pause' | 'resume' | 'shield';
  /** With "stop" from the overlay: its current live text. */
  overlayTranscript?: string;
  /** With "shield": the wanted capture protection. */
  value?: boolean;
}

export type AssistPreset = 'summary' | 'keypoints' | 'todos' | 'what_to_say' | 'fact_check' | 'screen_summary' | 'terms';

export interface FactCheck {
  verdictLabel?: string;
  targetText?: string;
  summary?: string;
  reasons?: string[];
  safeReply?: string;
  needsWebVerification?: boolean;
  suggestedQuestions?: string[];
}

export interface AssistTodo {
  task?: string;
  owner?: string | null;
  due?: string | null;
}

export interface AssistStructured {
  answer?: string;
  shortSummary?: string | null;
  decisions?: string[];
  todos?: AssistTodo[];
  followupQuestions?: string[];
  openQuestions?: string[];
  factCheck?: FactCheck;
}

export type AssistResponse =
  | { type: 'structured'; structured: AssistStructured }
  | { type: 'chunk'; text: string }
  | { type: 'done' }
  | { type: 'error'; error: string };

/** Events one page sends to the other. */
export interface PageEvents {
  'overlay-control': OverlayControl;
  'overlay-assist': { query: string; preset: AssistPreset | null };
  'assist-response': AssistResponse;
  'overlay-reset': Record<string, never>;
  'overlay-translation-chunk': TranslationChunk;
}

export type Events = NativeEvents & PageEvents;
export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];
export type PageEventName = keyof PageEvents;
