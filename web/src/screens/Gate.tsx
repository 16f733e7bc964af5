import { useEffect } from 'react';
import { Navigate } from 'react-router';
import { runBeforeSignOut, useAuthStore } from '../stores/authStore';
import { useModelStore } from '../stores/modelStore';
import { startOrbThemePolling } from '../stores/orbThemeStore';
import { useUIStore } from '../stores/uiStore';
import { useOverlaySync } from '../features/overlay/hooks/useOverlaySync';
import { syncCachedAudio } from '../features/recording/audioSync';
import { listenStopBeforeExit, stopRecordingBeforeSignOut } from '../features/recording/control';
import { rereadOnRecoveredFinalized } from '../features/recording/recoveredSessions';
import { PageSpinner } from '../ui';
import { Onboarding } from './Onboarding';
import { AppShell } from '../shell/AppShell';

/** Holds the shell back until the user is signed in, bootstrapped and onboarded. */
export function Gate() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const isBootstrapDone = useAuthStore((s) => s.isBootstrapDone);
  const needsOnboarding = useAuthStore((s) => s.needsOnboarding);
  const open = isAuthenticated && isBootstrapDone && !needsOnboarding;
  const section = useUIStore((s) => s.activeSection);

  // The overlay's state, control and assistance, whatever the sign-in state.
  useOverlaySync();
  // A recording running when the program is about to end, or its account signs out,
  // gets its normal stop first.
  useEffect(() => listenStopBeforeExit(), []);
  useEffect(() => runBeforeSignOut(stopRecordingBeforeSignOut), []);
  useEffect(() => rereadOnRecoveredFinalized(), []);

  useEffect(() => {
    if (!open) return;
    void useModelStore.getState().checkAndStart();
    return startOrbThemePolling();
  }, [open]);

  // Cached recordings the backend still lacks go up at sign-in and at every section change.
  useEffect(() => {
    if (open) void syncCachedAudio();
  }, [open, section]);

  if (isLoading) return <PageSpinner label="読み込み中..." />;
  if (!isAuthenticated) return <Navigate to="/login" replace />;
  if (!isBootstrapDone) return <PageSpinner label="アカウントを確認中..." />;
  if (needsOnboarding) return <Onboarding />;
  return <AppShell />;
}
