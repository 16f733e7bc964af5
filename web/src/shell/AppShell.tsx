import { useEffect, useState } from 'react';
import { Navigate } from 'react-router';
import { listen } from '../bridge';
import { useAuthStore } from '../stores/authStore';
import { useUIStore } from '../stores/uiStore';
import { useAppModeStore } from '../stores/appModeStore';
import { useSystemStatusStore } from '../stores/systemStatusStore';
import { useAppConfigStore } from '../stores/appConfigStore';
import { ErrorBoundary, PageSpinner } from '../ui';
import { TopBar } from './TopBar';
import { Sidebar } from './Sidebar';
import { SectionHost } from './SectionHost';
import { PaneResizeHandle } from './PaneResizeHandle';
import { InterviewModeScreen } from '../features/interview/InterviewModeScreen';
import { ForcedUpdateScreen, MaintenanceScreen, ServiceBanner } from '../features/service-status/ServiceStatusViews';
import { ModelBanner } from '../features/models/ModelBanner';
import { SaveToFolderDialog } from '../features/library/SaveToFolderDialog';
import { UpdateBanner } from '../features/updates/UpdateBanner';
import { SessionSearchPalette } from '../features/search/SessionSearchPalette';
import { useShowsDetail } from './sections';
import { SessionDetailContainer } from '../features/session/SessionDetailContainer';
import { FeatureGuide } from './FeatureGuide';
import { ActivityStrip } from './ActivityStrip';
import { handleMenuAction } from './actions';
import { useShellKeys } from './useShellKeys';
import { recoverStaleRecording, startPresenceHeartbeat } from './background';
import { useTranscriptEvents } from '../features/recording/transcriptRelay';
import { RecoveredNotice } from '../features/recording/components/RecoveredNotice';
import { RecordingNotices } from '../features/recording/components/RecordingNotices';
import { LeftRecordingsNotice } from '../features/library/components/LeftRecordingsNotice';
import { AccountFailure } from './AccountFailure';

// The sessions column beside an open detail pane.
const SECTION_WIDTH = 300;
const MIN_SECTION_WIDTH = 200;
const MAX_SECTION_WIDTH = 600;

const MAIN_ID = 'main-content';

/** The first Tab stop: past the top bar and the sidebar, to the main content. */
function SkipLink() {
  return (
    <a
      href={`#${MAIN_ID}`}
      className="sr-only focus:not-sr-only focus:fixed focus:left-3 focus:top-3 focus:z-50 focus:rounded-ds-sm focus:bg-bg-surface focus:px-3 focus:py-2 focus:text-ds-sm focus:text-text-primary focus:shadow-ds-md"
      onClick={(e) => {
        e.preventDefault();
        document.getElementById(MAIN_ID)?.focus();
      }}
    >
      メインコンテンツへスキップ
    </a>
  );
}

function useShellLifecycle() {
  useEffect(() => {
    useAppConfigStore.getState().startPolling();
    useSystemStatusStore.getState().startPolling();
    const stopHeartbeat = startPresenceHeartbeat();
    void recoverStaleRecording();

    let unlistenMenu: (() => void) | null = null;
    let gone = false;
    listen('menu-event', (e) => handleMenuAction(e.payload)).then(
      (u) => (gone ? u() : (unlistenMenu = u)),
      () => undefined,
    );

    return () => {
      gone = true;
      unlistenMenu?.();
      stopHeartbeat();
      useAppConfigStore.getState().stopPolling();
      useSystemStatusStore.getState().stopPolling();
    };
  }, []);
}

export function AppShell() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const user = useAuthStore((s) => s.user);
  const mode = useAppModeStore((s) => s.mode);
  const section = useUIStore((s) => s.activeSection);
  const selectedSessionId = useUIStore((s) => s.selectedSessionId);
  const [sectionWidth, setSectionWidth] = useState(SECTION_WIDTH);
  const showDetail = useShowsDetail();
  useShellLifecycle();
  useShellKeys();
  useTranscriptEvents();

  if (isLoading) return <PageSpinner label="読み込み中..." />;
  if (!user) return <Navigate to="/login" replace />;

  const fixedWidth = showDetail && section === 'sessions';

  return (
    <div className="app-shell app-shell--revamp" data-testid="app-shell">
      <SkipLink />
      <TopBar />
      <UpdateBanner />
      <AccountFailure />
      <LeftRecordingsNotice />
      <RecordingNotices />
      <div className="flex min-h-0 flex-1">
        {mode === 'interview' ? (
          <main id={MAIN_ID} tabIndex={-1} className="min-w-0 flex-1 overflow-y-auto focus-visible:shadow-none" data-no-drag>
            <InterviewModeScreen />
          </main>
        ) : (
          <>
            <Sidebar />
            {/* The section and the open session beside it are the one main content. */}
            <main id={MAIN_ID} tabIndex={-1} className="flex min-h-0 min-w-0 flex-1 focus-visible:shadow-none">
              <div
                className="flex min-h-0 flex-col"
                style={fixedWidth ? { width: sectionWidth, flex: 'none' } : { flex: '1 1 0%', minWidth: 320 }}
              >
                <ErrorBoundary what="サービス状況の表示" className="px-4 pt-3">
                  <ServiceBanner />
                </ErrorBoundary>
                <ModelBanner />
                <RecoveredNotice />
                <div className="min-h-0 flex-1 overflow-y-auto scrollbar-thin" data-no-drag>
                  <SectionHost section={section} />
                </div>
              </div>
              {fixedWidth && (
                <PaneResizeHandle
                  onDrag={(dx) => setSectionWidth((w) => Math.min(MAX_SECTION_WIDTH, Math.max(MIN_SECTION_WIDTH, w + dx)))}
                  onReset={() => setSectionWidth(SECTION_WIDTH)}
                />
              )}
              {showDetail && selectedSessionId !== null && (
                <div
                  key={selectedSessionId}
                  data-testid="detail-pane"
                  data-no-drag
                  className="min-h-0 flex-1 border-l border-border-light bg-bg-card"
                  style={{ minWidth: 400 }}
                >
                  <ErrorBoundary what="セッションの表示">
                    <SessionDetailContainer sessionId={selectedSessionId} />
                  </ErrorBoundary>
                </div>
              )}
            </main>
          </>
        )}
      </div>
      <ActivityStrip />
      <SessionSearchPalette />
      <FeatureGuide />
      <SaveToFolderDialog />
      <ErrorBoundary what="メンテナンス画面">
        <MaintenanceScreen />
      </ErrorBoundary>
      <ErrorBoundary what="アップデート画面">
        <ForcedUpdateScreen />
      </ErrorBoundary>
    </div>
  );
}
