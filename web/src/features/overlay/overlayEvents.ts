// What the overlay hears: the main window's state pushes and answers, the live
// transcript and the native side's levels, mode and protection changes.
import { currentWindow, emit, invoke, listen, type AssistPreset, type AssistResponse, type AudioLevel, type OverlayStateArgs, type RecordingNotice, type SttTranscript, type TranslationChunk, type Unlisten } from '../../bridge';
import { isRepeatedFinal } from '../recording/lib/relay';
import { levelFromDb } from './lib/level';
import { ASSIST_FAILED } from './lib/assist';
import { OVERLAY_MODES, useOverlayStore, type OverlayViewMode } from './overlayStore';

const store = () => useOverlayStore.getState();
const ignore = () => undefined;

function copyState(p: OverlayStateArgs): void {
  const elapsedMs = typeof p.elapsedMs === 'number' ? p.elapsedMs : 0;
  const fields: Parameters<ReturnType<typeof store>['set']>[0] = {
    isRecording: p.isRecording === true,
    isPaused: p.isPaused === true,
    // The push carries the time the main window had heard, which can be older than the
    // tick this window heard itself: the shown time never goes back within a recording.
    elapsedMs: p.isRecording === true && store().isRecording ? Math.max(store().elapsedMs, elapsedMs) : elapsedMs,
    chunkCount: typeof p.chunkCount === 'number' ? p.chunkCount : 0,
    sttMode: typeof p.mode === 'string' ? p.mode : store().sttMode,
    translationLanguage: p.translationLanguage ?? null,
  };
  if (p.sessionMode) fields.sessionMode = p.sessionMode;
  if (typeof p.meetingTitle === 'string') fields.meetingTitle = p.meetingTitle;
  setChanged(fields);
}

/** Sets the fields only when one differs, so that a repeated push redraws nothing. */
function setChanged(fields: Parameters<ReturnType<typeof store>['set']>[0]): void {
  const s = store();
  if (Object.entries(fields).some(([k, v]) => s[k as keyof typeof s] !== v)) s.set(fields);
}

export function onSyncState(p: OverlayStateArgs | null | undefined): void {
  if (!p || typeof p !== 'object') return;
  console.info('[overlay] overlay-sync-state received:', p);
  const was = store().isRecording;
  copyState(p);
  const now = store().isRecording;
  if (!was && now) {
    console.info('[overlay] Recording started → full reset + compact mode');
    store().reset();
    store().set({ mode: 'compact' });
    copyState(p);
    currentWindow.show().catch(ignore);
  } else if (was && !now) {
    store().resetTranscript();
    // A notice of the recording's storage stays in sight until it is closed.
    if (store().notice !== null) store().set({ mode: 'compact' });
    else invoke('hide_overlay').catch(ignore);
  }
}

/** The files' or the journal's notice is shown, the overlay with it; the exit's is the main window's. */
export function onNotice(n: RecordingNotice | null | undefined): void {
  if (!n || typeof n.message !== 'string' || n.message === '' || n.kind === 'exit') return;
  store().set({ notice: n.message });
  if (store().mode === 'hidden') {
    store().set({ mode: 'compact' });
    currentWindow.show().catch(ignore);
  }
}

/** Closes the notice; without a recording the overlay goes with it. */
export function closeNotice(): void {
  store().set({ notice: null });
  if (!store().isRecording) {
    store().set({ mode: 'hidden' });
    invoke('hide_overlay').catch(ignore);
  }
}

export function onAssistResponse(r: AssistResponse | null | undefined): void {
  if (!r) return;
  const s = store();
  if (r.type === 'structured' && r.structured && typeof r.structured === 'object') {
    s.setAssistStructured(r.structured);
    s.set({ assistLoading: false });
    if (s.sessionMode === 'interview') addAiMessage(store().assistAnswer);
  } else if (r.type === 'chunk' && typeof r.text === 'string') {
    s.appendAssistAnswer(r.text);
  } else if (r.type === 'done') {
    s.set({ assistLoading: false });
    if (s.sessionMode === 'interview') addAiMessage(store().assistAnswer);
  } else if (r.type === 'error') {
    s.set({ assistError: r.error || ASSIST_FAILED, assistLoading: false });
  }
}

function addAiMessage(text: string): void {
  const msgs = store().interviewMessages;
  const last = msgs[msgs.length - 1];
  if (last?.role === 'ai' && last.text === text) return;
  store().addInterviewMessage('ai', text);
}

export function onTranscript(t: SttTranscript | null | undefined): void {
  if (!t) return;
  if (!store().isRecording) {
    console.info('[overlay] stt-transcript IGNORED (not recording). type:', t.type, t.source);
    return;
  }
  if (t.source === 'translation_ondevice') {
    if (t.type === 'final') store().set({ pendingOriginal: t.text });
  } else if (t.type === 'partial' || t.type === 'final') {
    store().set({ partialText: t.text, partialAppended: t.appended ?? null });
  }
}

/** Drops a chunk whose original repeats the last one received (kept for the page's life). */
export function createChunkFilter() {
  let lastOriginal = '';
  return (c: TranslationChunk | null | undefined) => {
    if (!c || !store().isRecording || typeof c.original !== 'string') return;
    if (isRepeatedFinal(c.original, lastOriginal)) return;
    lastOriginal = c.original;
    store().addTranslationChunk(c);
  };
}

/** The level as the dot and the panel show it: steps of 1/50, so that a steady sound sets it once. */
const shownLevel = (v: number) => Math.round(v * 50) / 50;

export function createLevels() {
  let mic = 0;
  let system = 0;
  let micEvents = 0;
  return {
    mic(l: AudioLevel | null | undefined) {
      if (!l || typeof l.db !== 'number') return;
      micEvents++;
      if (micEvents <= 3 || micEvents % 100 === 0) console.debug(`[overlay] audio-level-mic #${micEvents}`, l.db, l.rms);
      mic = levelFromDb(l.db);
      setChanged({ audioLevel: shownLevel(Math.max(mic, system)) });
    },
    system(l: AudioLevel | null | undefined) {
      if (!l || typeof l.db !== 'number') return;
      system = levelFromDb(l.db);
      setChanged({ audioLevel: shownLevel(Math.max(mic, system)) });
    },
  };
}

export function onReset(): void {
  console.info('[overlay] overlay-reset received → clearing transcript data');
  store().set({
    partialText: '', partialAppended: null, translationChunks: [], pendingOriginal: '', notice: null,
    assistOpen: false, assistQuery: '', assistAnswer: '', assistLoading: false, assistError: null,
  });
}

/** Subscribes the overlay to its events; returns the function that ends it. */
export function startOverlayEvents(): () => void {
  const chunks = createChunkFilter();
  const levels = createLevels();
  let stopped = false;
  const unlisten: Unlisten[] = [];
  const hear = (p: Promise<Unlisten>) => p.then((u) => (stopped ? u() : unlisten.push(u)), ignore);
  hear(listen('overlay-reset', onReset));
  hear(listen('overlay-sync-state', (e) => onSyncState(e.payload)));
  hear(listen('stt-transcript', (e) => onTranscript(e.payload)));
  hear(listen('overlay-translation-chunk', (e) => chunks(e.payload)));
  hear(listen('audio-level-mic', (e) => levels.mic(e.payload)));
  hear(listen('audio-level-system', (e) => levels.system(e.payload)));
  hear(listen('recording-elapsed', (e) => setChanged({ elapsedMs: typeof e.payload === 'number' ? e.payload : 0 })));
  hear(listen('overlay-set-mode', (e) => {
    const m = e.payload as unknown as OverlayViewMode;
    if (OVERLAY_MODES.includes(m)) store().set({ mode: m });
  }));
  hear(listen('overlay-set-passthrough', (e) => store().set({ passThrough: e.payload === true })));
  hear(listen('overlay-capture-protected', (e) => store().set({ captureProtected: e.payload === true })));
  hear(listen('assist-response', (e) => onAssistResponse(e.payload)));
  hear(listen('recording-notice', (e) => onNotice(e.payload)));
  return () => {
    stopped = true;
    for (const u of unlisten.splice(0)) u();
  };
}

// The overlay's requests to the main window.
export const overlayRequests = {
  togglePause: () => void emit('overlay-control', { action: store().isPaused ? 'resume' : 'pause' }),
  stop: () => void emit('overlay-control', { action: 'stop', overlayTranscript: store().partialText }),
  toggleShield: () => {
    const value = !store().captureProtected;
    store().set({ captureProtected: value });
    void emit('overlay-control', { action: 'shield', value });
  },
  ask: (query: string, preset: AssistPreset | null) => {
    store().set({ assistQuery: query, assistAnswer: '', assistError: null, assistLoading: true });
    void emit('overlay-assist', { query, preset });
  },
  followUp: (question: string) => {
    store().clearAssist();
    store().set({ assistQuery: question, assistLoading: true });
    void emit('overlay-assist', { query: question, preset: null });
  },
};

export const AUTO_QUESTION = 'この質問にどう答えるべきですか？就活面接として最適な回答を提案してください。';
export const AUTO_QUESTION_QUIET_MS = 4_000;
export const AUTO_QUESTION_MARK_MS = 5_000;

/** In an interview, a question left standing for 4 s is put to the assistant by itself. */
export function startInterviewAutoQuestion(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let markTimer: ReturnType<typeof setTimeout> | null = null;
  let marked = false;
  let used = 0;
  let length = store().partialText.length;
  const fire = () => {
    timer = null;
    const s = store();
    if (marked || !s.isRecording || s.assistLoading || s.sessionMode !== 'interview') return;
    const text = s.partialText.slice(used).trim();
    if (text.length < 15) return;
    marked = true;
    used = s.partialText.length;
    s.addInterviewMessage('interviewer', text);
    overlayRequests.ask(AUTO_QUESTION, 'what_to_say');
    markTimer = setTimeout(() => (marked = false), AUTO_QUESTION_MARK_MS);
  };
  const unsubscribe = useOverlayStore.subscribe((s) => {
    if (s.partialText.length === length) return;
    length = s.partialText.length;
    if (length < used) used = 0;
    if (s.sessionMode !== 'interview' || !s.isRecording) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(fire, AUTO_QUESTION_QUIET_MS);
  });
  return () => {
    unsubscribe();
    if (timer !== null) clearTimeout(timer);
    if (markTimer !== null) clearTimeout(markTimer);
  };
}
