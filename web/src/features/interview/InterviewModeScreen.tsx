// What the shell shows in interview mode: the download of the interview features, then
// their navigation, every entry announced as not yet available.
import { useEffect } from 'react';
import { ChevronRight, Download, FileText, History, MessagesSquare, Settings, Sparkles, UserRound, type LucideIcon } from 'lucide-react';
import { useInterviewFeatureStore } from '../../stores/interviewFeatureStore';
import { Button } from '../../ui';
import { ProgressBar } from '../models/components/ProgressBar';
import { INTERVIEW_ENTRIES, interviewView } from './lib/view';

const ICONS: Record<(typeof INTERVIEW_ENTRIES)[number]['key'], LucideIcon> = {
  session: MessagesSquare,
  history: History,
  es_create: FileText,
  es_mock: UserRound,
  settings: Settings,
};

const card = 'flex w-full max-w-md flex-col gap-4 rounded-card border border-border-light bg-bg-card p-8 shadow-ds-sm';

function DownloadCard() {
  const { status, progress, progressLabel, error, startDownload, cancelDownload } = useInterviewFeatureStore();
  const view = interviewView(status);
  // The two cards are keyed apart: the click on "キャンセル" must not reach the button
  // that takes its place.
  if (view.card === 'downloading') {
    return (
      <section key="downloading" className={card} data-testid="interview-download">
        <h1 className="text-lg font-semibold">面接機能をダウンロード中</h1>
        <p className="font-numeric text-2xl">{Math.round(progress)}%</p>
        {progressLabel !== '' && <p className="text-ds-sm text-text-secondary">{progressLabel}</p>}
        <ProgressBar percent={progress} label="面接機能のダウンロード" />
        <Button variant="secondary" onClick={() => void cancelDownload()}>
          キャンセル
        </Button>
      </section>
    );
  }
  if (view.card !== 'offer') return null;
  return (
    <section key="offer" className={card} data-testid="interview-download">
      <span className="flex h-12 w-12 items-center justify-center rounded-pill bg-teal-light text-teal-dark">
        <Download className="h-6 w-6" aria-hidden />
      </span>
      <h1 className="text-lg font-semibold">面接機能をダウンロード</h1>
      <p className="text-ds-sm text-text-secondary">面接AIモデルと関連リソースをダウンロードします。Wi-Fi環境でのダウンロードを推奨します。</p>
      {error && (
        <p role="alert" className="text-ds-sm text-error">
          {error}
        </p>
      )}
      <Button onClick={() => void startDownload()}>{view.button}</Button>
    </section>
  );
}

function ComingSoon() {
  return (
    <div className="flex h-full min-h-0" data-testid="interview-ready">
      <nav className="flex w-56 flex-none flex-col gap-1 border-r border-border-light bg-bg-secondary p-3" aria-label="面接モード">
        <h2 className="px-2 pb-2 pt-1 text-ds-sm font-semibold">面接モード</h2>
        {INTERVIEW_ENTRIES.map(({ key, label }) => {
          const Icon = ICONS[key];
          return (
            <button
              key={key}
              type="button"
              disabled
              title="準備中"
              className="flex items-center gap-2.5 rounded-ds-sm px-2.5 py-2 text-left text-ds-sm text-text-secondary disabled:cursor-not-allowed disabled:opacity-60"
            >
              <Icon className="h-4 w-4 flex-none" aria-hidden />
              <span className="flex-1">{label}</span>
              <ChevronRight className="h-4 w-4 flex-none text-text-tertiary" aria-hidden />
            </button>
          );
        })}
      </nav>
      <div className="flex flex-1 items-center justify-center p-8">
        <section className={`${card} items-center text-center`}>
          <span className="rounded-pill bg-[var(--brand-amber-soft)] px-3 py-1 text-ds-xs font-semibold text-[var(--brand-amber)]">Coming Soon</span>
          <span className="flex h-14 w-14 items-center justify-center rounded-pill bg-teal-light text-teal-dark">
            <Sparkles className="h-7 w-7" aria-hidden />
          </span>
          <h1 className="text-lg font-semibold">Interview Mode — Coming Soon</h1>
          <p className="text-ds-sm text-text-secondary">
            面接セッション、ES 作成サポート、模擬面接など、面接モードの全機能を近日公開予定です。 もう少々お待ちください。
          </p>
        </section>
      </div>
    </div>
  );
}

export function InterviewModeScreen() {
  const status = useInterviewFeatureStore((s) => s.status);
  useEffect(() => {
    void useInterviewFeatureStore.getState().checkInstalled();
  }, []);
  if (status === 'ready') return <ComingSoon />;
  return (
    <div className="flex h-full items-center justify-center p-8">
      <DownloadCard />
    </div>
  );
}
