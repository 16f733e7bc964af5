// The full stop of a recording: the native stop, the transcript, its chunks and the
// live turns to the backend, the finalisation, then the audio cache and the
// background upload. One stop at a time; it always ends with the store idle.
import { invoke, type RecordingPaths } from '../../bridge';
import { apiClient, apiRoutes } from '../../api';
import { batchUpsertTurns, finalizeSession, uploadDeviceTranscript } from '../../api/operations';
import { shownFailure } from '../../api/errors';
import { clock } from '../../lib/clock';
import { buildTranslationTranscript, withoutTranslationLabels } from '../../lib/translationTranscript';
import { useRecordingStore } from '../../stores/recordingStore';
import { meetingSpaceStore } from '../../stores/meetingSpaceStore';
import { useUIStore } from '../../stores/uiStore';
import { retryWithBackoff } from './lib/retry';
import { charCount, transcriptChunks, transcriptSaveFailure } from './lib/transcript';
import { cacheAndUpload } from './audioSync';

export const TRANSLATION_WAIT_MS = 5_000;
export const MIN_TRANSCRIPT_CHARS = 20;

let stopInFlight = false;
let overlayTranscript = '';

/** The overlay's live text sent with its stop request; the stop takes it when it is longer. */
export function handOverOverlayTranscript(text: string): void {
  overlayTranscript = text;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** A translation final is still awaited, or a translation request has not answered yet. */
const translationPending = () => {
  const s = useRecordingStore.getState();
  return s.pendingOriginal !== '' || s.translationsInFlight > 0;
};

/** Waits for the last transcript events: up to 5 s for pending translations, else 100 ms. */
async function awaitLastTranscript(translating: boolean): Promise<void> {
  if (!translating) return sleep(100);
  const deadline = clock.now() + TRANSLATION_WAIT_MS;
  await sleep(300);
  while (translationPending() && clock.now() < deadline) await sleep(200);
}

export async function fullStopRecording(): Promise<void> {
  const started = useRecordingStore.getState();
  if (stopInFlight) return;
  if (started.status !== 'recording' && started.status !== 'paused') {
    // Handed over for no recording: not kept for the next one.
    overlayTranscript = '';
    return;
  }
  stopInFlight = true;
  const { sessionId, mode } = started;
  useRecordingStore.getState().setStatus('stopping');
  try {
    let paths: RecordingPaths;
    try {
      paths = await invoke('stop_recording');
    } catch (e) {
      console.warn('[fullStopRecording] stop_recording failed (may already be stopped):', e);
      paths = { micPath: '', systemPath: null, mixedPath: null };
    }

    await awaitLastTranscript(useRecordingStore.getState().translationLanguage !== null);

    const s = useRecordingStore.getState();
    const translating = s.translationLanguage !== null;
    let text = overlayTranscript.length > s.liveTranscript.length ? overlayTranscript : s.liveTranscript;
    if (text === '') {
      console.warn(
        '[fullStopRecording] WARNING: No transcript text available. Possible causes: ASR model not loaded, audio not captured, or event listener not registered.',
      );
    }
    if (translating && s.translationChunks.length > 0) text = buildTranslationTranscript(s.translationChunks) || text;

    const clean = withoutTranslationLabels(text);
    const cleanLength = charCount(clean);
    if (sessionId && cleanLength >= MIN_TRANSCRIPT_CHARS) {
      const source = translating ? 'translate' : mode === 'cloud' ? 'cloud' : 'device_sherpa';
      const transcript = text.trim();
      const saved = await retryWithBackoff(() => uploadDeviceTranscript(sessionId, transcript, source), 'uploadDeviceTranscript');
      if (!saved.ok) useRecordingStore.getState().setError(transcriptSaveFailure(shownFailure('[fullStopRecording] transcript save failed:', saved.failure), sessionId, cleanLength, source));
      if (!translating && s.elapsedMs > 0) {
        const chunks = transcriptChunks(transcript, s.elapsedMs);
        const appended = await retryWithBackoff(
          () => apiClient.post(apiRoutes.transcript.appendChunks(sessionId), { chunks }),
          'appendChunks',
        );
        if (appended.ok) console.info(`[fullStopRecording] Uploaded ${chunks.length} transcript chunks`);
      }
    }

    const turns = useRecordingStore.getState().liveTranscriptTurns;
    if (sessionId && turns.length > 0) {
      await batchUpsertTurns(sessionId, turns).catch((e) => console.warn('[fullStopRecording] Failed to upload turns (non-fatal):', e));
    }
    if (sessionId) {
      await finalizeSession(sessionId, false, false, false).catch((e) => console.error('[useOverlaySync] Failed to finalize session:', e));
      if (cleanLength > 5) useRecordingStore.getState().setLastSession(sessionId, text);
      meetingSpaceStore.getState().queuePendingSession(sessionId);
      useUIStore.getState().selectSession(sessionId);
      const path = paths.mixedPath || paths.micPath;
      if (path) await cacheAndUpload(sessionId, path);
    }
    useRecordingStore.getState().setStatus('idle');
  } catch (e) {
    console.error('[useOverlaySync] fullStopRecording error:', e);
    useRecordingStore.setState({ error: shownFailure('[useOverlaySync] stop failed:', e, '録音を終了できませんでした'), status: 'idle' });
  } finally {
    // The overlay's text belonged to this stop only.
    overlayTranscript = '';
    stopInFlight = false;
  }
}
