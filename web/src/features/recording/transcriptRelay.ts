// The live transcript relay of the main window: `stt-transcript` events become the
// recording store's live transcript and turns; in a translation recording each new
// final is translated into Japanese by the backend and relayed to the overlay as
// `overlay-translation-chunk`. Also takes `recording-elapsed` and `cloud-stt-status`.
import { useEffect } from 'react';
import { emit, listen, type SttTranscript, type TranslationChunk, type Unlisten } from '../../bridge';
import { apiClient, apiRoutes } from '../../api';
import { useRecordingStore } from '../../stores/recordingStore';
import { isRepeatedFinal, isUsableTranslation, liveTurn, sourceLanguageFor, withBackupTail, withOnDeviceFinal } from './lib/relay';

export const UNTRANSLATABLE = '(翻訳不可)';
export const TRANSLATION_ERROR = '(翻訳エラー)';

/** POST /translate; resolves with the reply's `translated` (empty when it has none). */
export async function translateText(text: string, source: string, target = 'ja'): Promise<string> {
  const reply = (await apiClient.post<{ translated?: unknown }>(apiRoutes.translate.run, { text, source, target })).data;
  return typeof reply?.translated === 'string' ? reply.translated : '';
}

// Turn ids count up over the page's life.
let turnCounter = 0;

/** Sends a chunk to the overlay; the store takes it from the caller. */
function relayed(chunk: TranslationChunk): TranslationChunk {
  void emit('overlay-translation-chunk', chunk);
  return chunk;
}

function addChunk(chunk: TranslationChunk): void {
  useRecordingStore.getState().addTranslationChunk(relayed(chunk));
}

/** The relay's state: the last translation final it accepted (kept across recordings). */
export function createTranscriptRelay() {
  let lastFinal = '';

  const onTranslation = (e: SttTranscript) => {
    const store = useRecordingStore.getState();
    if (e.type === 'partial') {
      store.setPendingOriginal(e.text);
      return;
    }
    const text = e.text;
    if (isRepeatedFinal(text, lastFinal)) {
      // Nothing of it is awaited any more: the stop need not wait for it.
      store.setPendingOriginal('');
      return;
    }
    lastFinal = text;
    store.setPendingOriginal(text);
    store.incrementChunkCount();
    const sessionId = store.sessionId;
    if (e.detectedLang === 'ja') {
      addChunk({ original: text, translated: text });
      return;
    }
    const source = e.detectedLang ? e.detectedLang : sourceLanguageFor(store.translationLanguage);
    // Counted until its chunk is added, so the stop waits for every reply, not the first.
    store.translationSent();
    const settle = (chunk: () => TranslationChunk) => {
      const now = useRecordingStore.getState();
      // A newer recording started (and reset the count): the result is not its own.
      if (now.sessionId !== sessionId) return;
      now.addTranslationChunk(chunk());
      now.translationSettled();
    };
    translateText(text, source, 'ja').then(
      (translated) => settle(() => relayed({ original: text, translated: translated !== '' && isUsableTranslation(text, translated) ? translated : UNTRANSLATABLE })),
      (err) =>
        settle(() => {
          console.error('[Translation] API error:', err);
          return relayed({ original: text, translated: TRANSLATION_ERROR });
        }),
    );
  };

  const onTranscript = (e: SttTranscript) => {
    if (!e || typeof e.text !== 'string') return;
    if (e.source === 'translation_ondevice') return onTranslation(e);
    const store = useRecordingStore.getState();
    if (e.type !== 'final') return store.setLiveTranscript(e.text, e.appended);
    // The stop's on-device final is its last window, not the whole text: it is added,
    // to the cloud's text as a backup of what the cloud may not have heard. Its turn
    // holds the whole text so far, as a final that is the whole text does: the window
    // alone would be all the transcript tab shows of the recording.
    const live = store.liveTranscript;
    const text = e.source === 'ondevice' ? withOnDeviceFinal(live, e.text) : e.source === 'ondevice_backup' ? withBackupTail(live, e.text) : e.text;
    store.setLiveTranscript(text);
    store.incrementChunkCount();
    store.appendTurn(liveTurn(text, store.elapsedMs, ++turnCounter, store.sessionId));
  };

  return { onTranscript };
}

/**
 * Registers the relay's listeners; the returned function removes them (also those
 * whose registration is still under way).
 */
export function startTranscriptRelay(): () => void {
  const relay = createTranscriptRelay();
  const unlisteners: Unlisten[] = [];
  let stopped = false;
  const keep = (p: Promise<Unlisten>) =>
    p.then(
      (u) => (stopped ? u() : unlisteners.push(u)),
      (e) => console.warn('[useTranscriptEvents] listen failed:', e),
    );
  keep(listen('stt-transcript', (e) => relay.onTranscript(e.payload)));
  keep(
    listen('recording-elapsed', (e) => {
      if (typeof e.payload === 'number') useRecordingStore.getState().setElapsedMs(e.payload);
    }),
  );
  keep(listen('recording-stalled', (e) => useRecordingStore.setState({ soundStalled: e.payload?.stalled === true })));
  keep(
    listen('cloud-stt-status', (e) => {
      if (e.payload?.event !== 'fallback') return;
      useRecordingStore.setState({ mode: 'ondevice', error: `クラウドSTT接続失敗: ${e.payload.message ?? ''}。オンデバイスに切替` });
    }),
  );
  return () => {
    stopped = true;
    for (const u of unlisteners.splice(0)) u();
  };
}

/** Mounted once by the shell: the relay lives as long as the shell. */
export function useTranscriptEvents(): void {
  useEffect(() => startTranscriptRelay(), []);
}
