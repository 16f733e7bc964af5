// The detail pane's live updates: it opens the session-events connection, subscribes
// to its session and hears `session-event`; when it goes it unsubscribes and
// disconnects. The native side keeps one connection for the whole program, so the
// four commands go out one after another, in the order the panes ask for them: the
// pane that goes has unsubscribed and disconnected before the next one connects, and
// a pane subscribes only once its connection is open.
import { useEffect, useRef } from 'react';
import { invoke, listen, type SessionEvent, type Unlisten } from '../../../bridge';

let queue: Promise<unknown> = Promise.resolve();

function inTurn(step: () => Promise<void>): void {
  queue = queue.then(step, step).catch(() => undefined);
}

export function useSessionEvents(sessionId: string, onEvent: (e: SessionEvent) => void): void {
  const handler = useRef(onEvent);
  handler.current = onEvent;

  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | null = null;
    let subscribed = false;
    inTurn(async () => {
      try {
        await invoke('connect_session_events');
      } catch (e) {
        console.error('Failed to connect session events:', e);
        return;
      }
      if (gone) return;
      try {
        const u = await listen('session-event', (e) => handler.current(e.payload));
        if (gone) u();
        else unlisten = u;
      } catch (e) {
        console.warn('Failed to listen to session events:', e);
      }
      if (gone) return;
      subscribed = true;
      await invoke('subscribe_session', { sessionId }).catch((e) => console.warn('Failed to subscribe:', e));
    });
    return () => {
      gone = true;
      unlisten?.();
      unlisten = null;
      inTurn(async () => {
        if (subscribed) await invoke('unsubscribe_session', { sessionId }).catch((e) => console.warn('Failed to unsubscribe:', e));
        await invoke('disconnect_session_events').catch(() => undefined);
      });
    };
  }, [sessionId]);
}
