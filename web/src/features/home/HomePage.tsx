// The home section: greeting, the recording's choices, the record/stop button, the
// recording's error or permission guide, the YouTube import card, recent sessions.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ChevronRight, MonitorPlay } from 'lucide-react';
import { random } from '../../lib/random';
import { clock } from '../../lib/clock';
import { ErrorBanner } from '../../ui';
import { useAuthStore } from '../../stores/authStore';
import { useModelStore } from '../../stores/modelStore';
import { useRecordingStore } from '../../stores/recordingStore';
import { useTranslationModelStore } from '../../stores/translationModelStore';
import { useUIStore } from '../../stores/uiStore';
import { PageHeading } from '../../shell/PageHeading';
import { SUBTITLES, greetingsFor, heading } from './lib/greeting';
import { readLastMode, storeLastMode, type HomeMode } from './lib/choices';
import { guideFor, modelErrorResolved } from './lib/recordButton';
import { useRecentSessions } from './hooks/useRecentSessions';
import { useRecordButton } from './hooks/useRecordButton';
import { useHomeChoices } from './hooks/homeChoices';
import { RecordButton } from './components/RecordButton';
import { RecordingOptions } from './components/RecordingOptions';
import { PermissionGuide } from './components/PermissionGuide';
import { LiveTranscript } from './components/LiveTranscript';
import { RecentSessions } from './components/RecentSessions';

/** While the sound server sends nothing during a recording. */
export const SOUND_STALLED_TEXT = 'サウンドサーバーから音声が届いていません。応答が戻りしだい録音を続けます。';

export function HomePage() {
  const displayName = useAuthStore((s) => s.user?.displayName);
  const error = useRecordingStore((s) => s.error);
  const stalled = useRecordingStore((s) => s.soundStalled);
  const models = useTranslationModelStore((s) => s.models);
  const [mode, setMode] = useState<HomeMode>(readLastMode);
  const { captureSystem, language } = useHomeChoices();
  const setCaptureSystem = (on: boolean) => useHomeChoices.setState({ captureSystem: on });
  const setLanguage = (l: string) => useHomeChoices.setState({ language: l });
  const [{ greeting, subtitle }] = useState(() => {
    const options = greetingsFor(clock.date().getHours());
    return { greeting: options[random.index(options.length)], subtitle: SUBTITLES[random.index(SUBTITLES.length)] };
  });
  const { sessions, loading, error: listError, reload } = useRecentSessions();
  const onStopped = useCallback(() => void reload(), [reload]);
  const choices = useMemo(() => ({ mode, captureSystem, language }), [mode, captureSystem, language]);
  const { press, start, busy, isStarting, stopping } = useRecordButton(choices, onStopped);

  const chooseMode = (m: HomeMode) => {
    setMode(m);
    storeLastMode(m);
  };
  const clearError = () => useRecordingStore.getState().setError(null);
  // A start that failed for want of a model: its error goes once the model is ready.
  const speechReady = useModelStore((s) => s.isModelReady);
  const translationReady = models.some((m) => m.language === language && m.isReady);
  useEffect(() => {
    if (error && modelErrorResolved(error, { speech: speechReady, translation: translationReady })) useRecordingStore.getState().setError(null);
  }, [error, speechReady, translationReady]);
  const retry = () => {
    clearError();
    void start();
  };
  const guide = error ? guideFor(error) : null;
  const openSession = (id: string) => useUIStore.getState().selectSession(id);

  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col items-center gap-8 px-8 py-10" data-testid="home">
      <header className="flex flex-col items-center gap-1 text-center">
        <PageHeading className="font-display text-3xl font-semibold">{heading(greeting, displayName)}</PageHeading>
        <p className="text-ds-base text-text-secondary">{subtitle}</p>
      </header>

      {/* Hidden while busy, its place kept: the button stops where it was pressed. */}
      <div className={`flex w-full justify-center ${busy ? 'invisible' : ''}`} inert={busy} aria-hidden={busy || undefined}>
        <RecordingOptions
          mode={mode}
          onMode={chooseMode}
          language={language}
          onLanguage={setLanguage}
          models={models}
          captureSystem={captureSystem}
          onCaptureSystem={setCaptureSystem}
        />
      </div>

      <RecordButton busy={busy} starting={isStarting} stopping={stopping} onPress={() => void press()} />

      {error &&
        (guide ? (
          <div className="w-full max-w-xl">
            <PermissionGuide kind={guide} onRetry={retry} onClose={clearError} />
          </div>
        ) : (
          <ErrorBanner className="w-full max-w-xl" message={error} onClose={clearError} />
        ))}

      {busy && stalled && <ErrorBanner className="w-full max-w-xl" message={SOUND_STALLED_TEXT} />}

      {busy && <LiveTranscript />}

      <button
        type="button"
        onClick={() => useUIStore.getState().setActiveSection('import')}
        className="flex w-full max-w-xl items-center gap-3 rounded-card border border-border-light bg-bg-card px-4 py-3 text-left shadow-ds-xs hover:bg-bg-secondary"
      >
        <MonitorPlay className="h-6 w-6 flex-none text-error" aria-hidden />
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="text-ds-base font-semibold">YouTubeからインポート</span>
          <span className="text-ds-sm text-text-secondary">YouTube動画の字幕を取り込む</span>
        </span>
        <ChevronRight className="h-4 w-4 text-text-tertiary" aria-hidden />
      </button>

      <RecentSessions sessions={sessions} loading={loading} error={listError} onRetry={() => void reload()} onOpen={openSession} onShowAll={() => useUIStore.getState().setActiveSection('sessions')} />
    </div>
  );
}
