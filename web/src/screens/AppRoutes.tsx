import { useEffect, useRef } from 'react';
import { Route, Routes } from 'react-router';
import { currentWindow } from '../bridge';
import { clock } from '../lib/clock';
import { useAuthStore } from '../stores/authStore';
import { LoginScreen } from './LoginScreen';
import { Gate } from './Gate';

const FOCUS_REFRESH_MS = 10_000;

export function AppRoutes() {
  const lastRefresh = useRef<number | null>(null);

  useEffect(() => {
    void useAuthStore.getState().checkAuth();
    document.documentElement.setAttribute('data-ui-revamp', 'true');
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    currentWindow
      .onFocusChanged((focused) => {
        if (!focused || !useAuthStore.getState().isAuthenticated) return;
        const now = clock.now();
        if (lastRefresh.current !== null && now - lastRefresh.current <= FOCUS_REFRESH_MS) return;
        lastRefresh.current = now;
        void useAuthStore.getState().refreshUser();
      })
      .then(
        (u) => (gone ? u() : (unlisten = u)),
        () => undefined,
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return (
    <Routes>
      <Route path="/login" element={<LoginScreen />} />
      <Route path="/*" element={<Gate />} />
    </Routes>
  );
}
