// The one way a recording starts: the home screen's button, the menu's new recording,
// Alt+R, the tray and Ctrl+N all come here. It checks the speech (or translation)
// model and the permissions, creates the session, tells the overlay to start afresh
// and starts the native recording; a failed start removes the session it created.
import { emit, invoke } from '../../bridge';
import { createSession } from '../../api/operations';
import { shownFailure } from '../../api/errors';
import { clock } from '../../lib/clock';
import { random } from '../../lib/random';
import { useRecordingStore, type SessionMode } from '../../stores/recordingStore';
import { useModelStore } from '../../stores/modelStore';
import { useTranslationModelStore } from '../../stores/translationModelStore';
import { createInSelectedFolder } from '../../stores/meetingSpaceStore';
import { useUIStore } from '../../stores/uiStore';
import { deleteSessionEverywhere } from '../../stores/sessionStore';
import { buildRecordingTitle } from './lib/title';

export interface QuickRecordOptions {
  /** Kind of session; "meeting" when absent. */
  sessionMode?: SessionMode;
  /** Recognition mode for `start_recording`; "ondevice" when absent. */
  mode?: 'ondevice' | 'cloud';
  /** Also record the system audio (when the screen-capture permission allows it). */
  captureSystem?: boolean;
  /** The translation model's language key, for "translate" ("multilingual"). */
  translationLanguage?: string | null;
}

export const START_TEXTS = {
  modelDownloading: 'モデルをダウンロード中です。完了までお待ちください。',
  modelMissing: '文字起こしモデルが見つかりません。再ダウンロードを開始します。',
  noSystemAudio: '画面収録の権限を確認できないため、システム音声なしで録音を開始します。',
  translationMissing: '翻訳モデルがインストールされていません。設定画面からダウンロードしてください。',
  translationUnknownType: '翻訳モデルの種類が不明です。設定画面からモデルを再ダウンロードしてください。',
} as const;

async function screenCaptureAllowed(): Promise<boolean> {
  const first = await invoke('check_screen_capture_permission');
  if (first?.status === 'authorized') return true;
  if (!first?.canRequest) return false;
  await invoke('request_screen_capture_permission').catch(() => undefined);
  return (await invoke('check_screen_capture_permission'))?.status === 'authorized';
}

function checkSpeechModel(): void {
  const model = useModelStore.getState();
  if (model.isModelReady) return;
  if (model.isDownloading) throw new Error(START_TEXTS.modelDownloading);
  void model.retryDownload();
  throw new Error(START_TEXTS.modelMissing);
}

async function loadTranslationModel(language: string): Promise<void> {
  const model = useTranslationModelStore.getState().models.find((m) => m.language === language);
  if (!model || !model.isReady) throw new Error(START_TEXTS.translationMissing);
  if (model.modelType !== 'offlineSenseVoice') throw new Error(START_TEXTS.translationUnknownType);
  await invoke('load_translation_model', { modelDir: model.modelDir, modelType: 'offlineSenseVoice', language: 'auto' });
}

/**
 * Starts a recording. Does nothing while the store is not idle. The store says
 * `starting` from the first step on (one start at a time, whichever trigger began
 * it), so that a sign-out waits for it as for a recording that runs.
 * A failure leaves the store idle with the failure's text as its `error`.
 */
export async function quickRecord(options: QuickRecordOptions = {}): Promise<void> {
  const { sessionMode = 'meeting', mode, captureSystem = false, translationLanguage = null } = options;
  if (useRecordingStore.getState().status !== 'idle') return;
  useRecordingStore.setState({ status: 'starting' });
  let created: string | null = null;
  try {
    if (sessionMode !== 'translate') checkSpeechModel();
    await invoke('check_microphone_permission');
    let withSystem = captureSystem;
    let notice: string | null = null;
    if (captureSystem && !(await screenCaptureAllowed())) {
      withSystem = false;
      notice = START_TEXTS.noSystemAudio;
    }
    let nativeLanguage: 'auto' | null = null;
    if (sessionMode === 'translate' && translationLanguage) {
      await loadTranslationModel(translationLanguage);
      nativeLanguage = 'auto';
    }

    const title = buildRecordingTitle(sessionMode, translationLanguage, clock.date());
    const clientId = random.uuid();
    const { created: session, notice: folderNotice } = await createInSelectedFolder((folderId) => createSession(title, clientId, sessionMode, undefined, { folderId }));
    notice = [notice, folderNotice].filter(Boolean).join('\n') || null;
    const sessionId = String(session?.id ?? '');
    if (sessionId === '') throw new Error('Session creation returned no id');
    created = sessionId;

    useRecordingStore.getState().reset({ status: 'starting' });
    await emit('overlay-reset', {});
    useRecordingStore.setState({
      sessionId,
      mode: mode ?? 'ondevice',
      sessionMode,
      error: notice,
      ...(translationLanguage ? { translationLanguage } : {}),
    });
    useUIStore.getState().selectSession(sessionId);

    await invoke('start_recording', {
      sessionId,
      mode: mode ?? 'ondevice',
      captureSystem: withSystem,
      deviceIndex: null,
      translationLanguage: nativeLanguage,
      sessionMode,
    });
    useRecordingStore.getState().setStatus('recording');
  } catch (e) {
    useRecordingStore.getState().setError(shownFailure('[QuickRecord] start failed:', e, '録音を開始できませんでした'));
    if (created !== null) {
      try {
        await deleteSessionEverywhere(created);
      } catch (err) {
        console.error('[QuickRecord] Failed to delete stale session:', err);
      }
    }
    useRecordingStore.setState({ status: 'idle', sessionId: null });
  }
}

/** `quickRecord` and whether a start is in progress, for a screen. */
export function useQuickRecord() {
  const isStarting = useRecordingStore((s) => s.status === 'starting');
  return { quickRecord, isStarting };
}

/** The shell's meeting start (menu, Ctrl+N, Alt+R, tray): a meeting with the system audio. */
export function startMeetingRecording(): Promise<void> {
  return quickRecord({ sessionMode: 'meeting', captureSystem: true });
}
