// The twelve most recent sessions: loaded at mount, again on a focus more than ten
// seconds after the last such load, and whenever a session was deleted. A failed load
// keeps the list and says so until a load succeeds.
import { useCallback, useEffect, useRef, useState } from 'react';
import { currentWindow } from '../../../bridge';
import { getSessions } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import type { SessionRecord } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { useSessionStore } from '../../../stores/sessionStore';
import { useTranslationModelStore } from '../../../stores/translationModelStore';
import { shouldReloadOnFocus } from '../lib/recordButton';

export const RECENT_LIMIT = 12;

export function useRecentSessions() {
  const [sessions, setSessions] = useState<SessionRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const lastLoad = useRef(clock.now());
  const alive = useRef(true);
  const lastDeletedAt = useSessionStore((s) => s.lastDeletedAt);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const page = await getSessions(undefined, undefined, undefined, RECENT_LIMIT);
      if (alive.current) {
        setSessions(page.items);
        setError(null);
      }
    } catch (e) {
      console.error('[HomePage] getSessions failed:', e);
      if (alive.current) setError(errorMessage(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    lastLoad.current = clock.now();
    void reload();
    void useTranslationModelStore.getState().refreshAll();
    let unlisten: (() => void) | null = null;
    currentWindow
      .onFocusChanged((focused) => {
        if (!focused || !shouldReloadOnFocus(clock.now(), lastLoad.current)) return;
        lastLoad.current = clock.now();
        void reload();
      })
      .then(
        (u) => (alive.current ? (unlisten = u) : u()),
        () => undefined,
      );
    return () => {
      alive.current = false;
      unlisten?.();
    };
  }, [reload]);

  useEffect(() => {
    if (lastDeletedAt > 0) void reload();
  }, [lastDeletedAt, reload]);

  return { sessions, loading, error, reload };
}
