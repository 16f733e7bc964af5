// The detail pane: one session with its header, player and tabs. The shell mounts a
// fresh instance for every session id (keyed by it), so all of its state starts anew.
import { useCallback, useState, type ReactNode } from 'react';
import { useUIStore } from '../../stores/uiStore';
import { ConfirmDialog, DELETE_SESSION_TEXTS, ReadFailed, Spinner, useLayer } from '../../ui';
import { eventRereads } from './lib/detail';
import { detailMode } from './lib/format';
import { useSessionDetailData } from './hooks/useSessionDetailData';
import { useSessionDetailActions } from './hooks/useSessionDetailActions';
import { useSessionArtifacts } from './hooks/useSessionArtifacts';
import { useSessionEvents } from './hooks/useSessionEvents';
import { useShareLink } from './hooks/useShareLink';
import { hasSummary, sessionShareText } from './lib/share';
import { usePlaybackStore } from './stores/playbackStore';
import { SessionDetailHeader } from './components/SessionDetailHeader';
import { SessionAudioPlayer } from './components/SessionAudioPlayer';
import { DetailTabs, type DetailTab } from './components/DetailTabs';
import { OverviewPane } from './components/OverviewPane';
import { TranscriptPane } from './components/TranscriptPane';
import { MemoPane } from './components/MemoPane';
import { TestTab } from './components/TestTab';
import { canManageSession, sessionHasTranscript } from '../../lib/sessionRow';
import { pressed } from '../../lib/keys';
import { SharePopover } from './components/SharePopover';
import { ExportDialog } from './components/ExportDialog';

export const LEAVE_SESSION_TEXTS = {
  title: 'このセッションから離れますか?',
  message: '一覧から非表示になります。オーナーが再び共有すれば再度アクセスできます。',
  confirmLabel: '離れる',
  busyLabel: '処理中...',
} as const;

const closePane = () => useUIStore.getState().clearSelectedSession();

export function SessionDetailContainer({ sessionId }: { sessionId: string }) {
  const data = useSessionDetailData(sessionId);
  const artifacts = useSessionArtifacts(sessionId);
  const { session, reload, setError } = data;
  const actions = useSessionDetailActions({ sessionId, session, setSession: data.setSession, reload, showError: setError });
  const share = useShareLink({ sessionId, session, setSession: data.setSession, showError: setError, clearError: data.clearError });
  const [tab, setTab] = useState<DetailTab>('summary');
  const [shareOpen, setShareOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const positionMs = usePlaybackStore((s) => s.currentTimeMs);
  const { refetch } = artifacts;
  // The bottom layer: Escape outside a field closes the pane once nothing is open above
  // it; the memo tab saves on its key (before the menu, which has the same key); the
  // shell's other keys pass.
  useLayer(true, {
    level: 'pane',
    onEscape: closePane,
    fieldsKeepEscape: true,
    keys: (e) => tab === 'memo' && !!session && pressed('saveMemo', e) && (void actions.saveNotes(), true),
    passes: () => true,
  });

  useSessionEvents(
    sessionId,
    useCallback(
      (e) => {
        const what = eventRereads(e, sessionId);
        if (what.session) void reload();
        if (what.artifacts) refetch();
      },
      [sessionId, reload, refetch],
    ),
  );

  if (!session) {
    return (
      <Frame>
        {data.read.status === 'pending' ? (
          <Spinner label="読み込み中..." className="py-16" />
        ) : data.read.status === 'failed' ? (
          <ReadFailed read={data.read} title="セッションを開けませんでした" className="my-16" />
        ) : (
          <p className="py-16 text-center text-text-secondary">セッションが見つかりません。</p>
        )}
      </Frame>
    );
  }

  const mode = detailMode(session);
  const reloadSession = () => void reload();
  const panes: Record<DetailTab, ReactNode> = {
    summary: <OverviewPane sessionId={sessionId} mode={mode} artifacts={artifacts} positionMs={positionMs} onReloadSession={reloadSession} />,
    transcript: artifacts.turnsRead.status === 'failed' ? (
      <ReadFailed read={artifacts.turnsRead} title="文字起こしを読み込めませんでした" className="m-6" />
    ) : (
      <TranscriptPane
        turns={artifacts.turns}
        transcriptText={session.transcriptText}
        sessionId={sessionId}
        mode={mode}
        positionMs={positionMs}
        onRegenerated={reloadSession}
      />
    ),
    memo: (
      <MemoPane
        sessionId={sessionId}
        canManage={canManageSession(session)}
        notes={actions.notes}
        unsaved={actions.memo.unsaved}
        newerSaved={actions.memo.newerSaved}
        isSaving={actions.isSavingNotes}
        onChange={actions.setNotes}
        onChoose={actions.chooseMemo}
        onSave={() => void actions.saveNotes()}
      />
    ),
    quiz: <TestTab sessionId={sessionId} quizMarkdown={session.quizMarkdown ?? ''} hasTranscript={sessionHasTranscript(session)} onReloadSession={reloadSession} />,
  };

  return (
    <Frame>
      <SessionDetailHeader
        session={session}
        actions={actions}
        onShare={() => {
          setShareOpen(true);
          void share.ensureLink();
        }}
        onExport={() => setExportOpen(true)}
        onClose={closePane}
      />
      <SessionAudioPlayer sessionId={sessionId} durationSec={session.durationSec} />
      <div className="mt-4">
        <DetailTabs active={tab} onSelect={setTab} />
      </div>
      <div id="detail-tabpanel" role="tabpanel" aria-labelledby={`detail-tab-${tab}`} className="mt-4 flex min-h-0 flex-1 flex-col overflow-y-auto scrollbar-thin">
        {panes[tab]}
      </div>
      {data.error && (
        <div role="alert" className="absolute inset-x-6 bottom-4 z-20 mx-auto flex max-w-xl items-start gap-3 rounded-ds-md bg-text-primary px-4 py-3 text-ds-sm text-bg-card shadow-ds-md" data-testid="detail-toast">
          <p className="min-w-0 flex-1 whitespace-pre-wrap break-words">{data.error}</p>
          <button type="button" onClick={data.clearError}>✕</button>
        </div>
      )}
      {actions.deleteOpen && (
        <ConfirmDialog
          {...DELETE_SESSION_TEXTS}
          busy={actions.isDeleting}
          onConfirm={() => void actions.confirmDelete()}
          onCancel={() => actions.setDeleteOpen(false)}
        />
      )}
      {actions.leaveOpen && (
        <ConfirmDialog
          {...LEAVE_SESSION_TEXTS}
          busy={actions.isLeaving}
          onConfirm={() => void actions.confirmLeave()}
          onCancel={() => actions.setLeaveOpen(false)}
        />
      )}
      {shareOpen && (
        <SharePopover
          title={session.title}
          text={sessionShareText(session.title, artifacts, share.link)}
          owner={session.isOwner !== false}
          link={share.link}
          isMakingLink={share.isMaking}
          linkRead={share.readError ? { error: share.readError, retry: () => void share.ensureLink() } : null}
          onClose={() => setShareOpen(false)}
        />
      )}
      {exportOpen && <ExportDialog sessionId={sessionId} title={session.title} hasSummary={hasSummary(artifacts)} onClose={() => setExportOpen(false)} />}
    </Frame>
  );
}

function Frame({ children }: { children: ReactNode }) {
  return (
    <div className="relative flex h-full min-h-0 flex-col" data-testid="session-detail">
      <div className="mx-auto flex h-full min-h-0 w-full max-w-[1120px] flex-col px-6 pt-6">{children}</div>
    </div>
  );
}
