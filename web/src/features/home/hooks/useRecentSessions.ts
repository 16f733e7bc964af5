// The twelve most recent sessions: loaded at mount, again on a focus more than ten
// seconds after the last such load, and whenever a session was deleted. A failed load
// keeps the list and says so until a load succeeds.
import { useEffect, useRef } from 'react';
import { currentWindow } from '../../../bridge';
import { getSessions } from '../../../api/operations';
import { useRead } from '../../../api/query';
import type { SessionRecord } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { useSessionStore } from '../../../stores/sessionStore';
import { useTranslationModelStore } from '../../../stores/translationModelStore';
import { shouldReloadOnFocus } from '../lib/recordButton';

export const RECENT_LIMIT = 12;

const NONE: SessionRecord[] = [];

export function useRecentSessions() {
  const read = useRead(['sessions', 'recent'], async () => {
    try {
      return (await getSessions(undefined, undefined, undefined, RECENT_LIMIT)).items;
    } catch (e) {
      console.error('[HomePage] getSessions failed:', e);
      throw e;
    }
  });
  const lastLoad = useRef(clock.now());
  const lastDeletedAt = useSessionStore((s) => s.lastDeletedAt);
  const { retry } = read;

  useEffect(() => {
    let alive = true;
    lastLoad.current = clock.now();
    void useTranslationModelStore.getState().refreshAll();
    let unlisten: (() => void) | null = null;
    currentWindow
      .onFocusChanged((focused) => {
        if (!focused || !shouldReloadOnFocus(clock.now(), lastLoad.current)) return;
        lastLoad.current = clock.now();
        retry();
      })
      .then(
        (u) => (alive ? (unlisten = u) : u()),
        () => undefined,
      );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [retry]);

  useEffect(() => {
    if (lastDeletedAt > 0) retry();
  }, [lastDeletedAt, retry]);

  return { sessions: read.data ?? NONE, loading: read.fetching, error: read.status === 'failed' ? read.error : null, reload: retry };
}
