// Rebuilds a session's transcript on this computer from the recording in the audio
// cache: the on-device recogniser transcribes it (translation sessions are also
// translated segment by segment through the backend), and the text is stored on the
// backend as the session's transcript.
import { useCallback, useState } from 'react';
import { finalizeSession, uploadDeviceTranscript } from '../../../api/operations';
import { errorMessage, shownFailure } from '../../../api/errors';
import { invoke, whileListening } from '../../../bridge';
import { buildTranslationTranscript } from '../../../lib/translationTranscript';
import { useTranslationModelStore } from '../../../stores/translationModelStore';
import { apiClient, apiRoutes } from '../../../api';

const UNTRANSLATABLE = '(翻訳不可)';
const TRANSLATION_ERROR = '(翻訳エラー)';
async function translateText(text: string, source: string, target = 'ja'): Promise<string> {
  const reply = (await apiClient.post<{ translated?: unknown }>(apiRoutes.translate.run, { text, source, target })).data;
  return typeof reply?.translated === 'string' ? reply.translated : '';
}

export const NOTHING_RECOGNISED = '音声から文字を認識できませんでした';
export const NO_TRANSLATION_MODEL = '翻訳モデルがインストールされていません。設定画面からダウンロードしてください。';
export const PHASE_TRANSCRIBE = '文字起こし中';
export const PHASE_TRANSLATE = '翻訳中';

export interface RegenerationProgress {
  progress: (percent: number) => void;
  phase: (text: string) => void;
  /** The recognised text, shown before it is stored. */
  recognised: (text: string) => void;
}

/** Fails with the text to show; resolves with the stored transcript. */
export async function regenerateTranscript(sessionId: string, mode: string | null, on: RegenerationProgress): Promise<string> {
  on.progress(0);
  on.phase(PHASE_TRANSCRIBE);
  const text = await whileListening('batch-transcribe-progress', (p) => on.progress(Math.round(p.progress)), async () => {
    if (mode === 'translate') return translated(sessionId, on);
    const t = await invoke('batch_transcribe_from_cache', { sessionId });
    if (typeof t !== 'string' || t.trim().length < 5) throw new Error(NOTHING_RECOGNISED);
    on.recognised(t);
    await uploadDeviceTranscript(sessionId, t, 'device_sherpa');
    return t;
  });
  await finalizeSession(sessionId, false, false, false).catch(() => undefined);
  return text;
}

async function translated(sessionId: string, on: RegenerationProgress): Promise<string> {
  const models = useTranslationModelStore.getState();
  await models.refreshAll();
  const model = useTranslationModelStore.getState().models.find((m) => m.language === 'multilingual');
  if (!model?.isReady) throw new Error(NO_TRANSLATION_MODEL);
  try {
    await invoke('load_translation_model', { modelDir: model.modelDir, modelType: 'offlineSenseVoice', language: 'auto' });
  } catch (e) {
    throw new Error(`翻訳モデルの読み込みに失敗しました: ${errorMessage(e)}`);
  }
  const segments = await invoke('batch_transcribe_translate_from_cache', { sessionId });
  if (!Array.isArray(segments) || segments.length === 0) throw new Error(NOTHING_RECOGNISED);
  on.phase(PHASE_TRANSLATE);
  on.progress(0);
  const pairs: { original: string; translated: string }[] = [];
  for (const [i, seg] of segments.entries()) {
    const lang = seg.detectedLang || 'auto';
    let ja: string;
    if (lang === 'ja') ja = seg.text;
    else {
      try {
        ja = (await translateText(seg.text, lang, 'ja')) || UNTRANSLATABLE;
      } catch {
        ja = TRANSLATION_ERROR;
      }
    }
    pairs.push({ original: seg.text, translated: ja });
    on.progress(Math.round(((i + 1) / segments.length) * 100));
  }
  const text = buildTranslationTranscript(pairs);
  on.recognised(text);
  await uploadDeviceTranscript(sessionId, text, 'translate');
  return text;
}

export interface RegeneratorState {
  running: boolean;
  progress: number;
  phase: string;
  error: string | null;
  /** The recognised text of the last run. */
  result: string | null;
  /** The stored transcript's length after a run that stored it. */
  storedLength: number | null;
  run: () => Promise<void>;
}

export function useTranscriptRegenerator(sessionId: string, mode: string | null, onStored: () => void): RegeneratorState {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState(0);
  const [phase, setPhase] = useState(PHASE_TRANSCRIBE);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [storedLength, setStoredLength] = useState<number | null>(null);

  const run = useCallback(async () => {
    setError(null);
    setResult(null);
    setStoredLength(null);
    setRunning(true);
    try {
      const text = await regenerateTranscript(sessionId, mode, { progress: setProgress, phase: setPhase, recognised: setResult });
      setStoredLength(text.length);
      onStored();
    } catch (e) {
      setError(shownFailure('[useTranscriptRegenerator] failed:', e, '文字起こしを再生成できませんでした'));
    } finally {
      setRunning(false);
    }
  }, [sessionId, mode, onStored]);

  return { running, progress, phase, error, result, storedLength, run };
}
