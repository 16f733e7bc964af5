import { useEffect, useState } from 'react';
import { History, X } from 'lucide-react';
import { invoke, listen, type RecoveredRecording } from '../../../bridge';
import { useUIStore } from '../../../stores/uiStore';
import { RECOVERED_HINT, RECOVERED_TITLE, recoveredLabel, withRecovered } from '../lib/recovered';

/**
 * Tells the user, once, which recordings an earlier run left unfinished and the start
 * recovered; each opens its session.
 */
export function RecoveredNotice() {
  const [shown, setShown] = useState<RecoveredRecording[]>([]);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    const take = () =>
      invoke('take_recovered_recordings').then(
        (told) => {
          if (gone || !Array.isArray(told) || told.length === 0) return;
          console.info(`[Recovery] Told the user of ${told.length} recovered recording(s)`);
          setShown((s) => withRecovered(s, told));
        },
        (e) => console.warn('[Recovery] take_recovered_recordings failed:', e),
      );
    listen('recordings-recovered', () => void take()).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => undefined,
    );
    void take();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  if (shown.length === 0) return null;
  return (
    <div role="status" data-testid="recovered-notice" className="mx-4 mt-3 flex items-start gap-3 rounded-ds-md bg-bg-card px-4 py-3 text-ds-sm shadow-ds-xs">
      <History className="mt-0.5 h-4 w-4 flex-none text-teal" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="font-semibold">{RECOVERED_TITLE}</p>
        <ul className="mt-1 flex flex-col gap-0.5">
          {shown.map((r) => (
            <li key={r.sessionId}>
              <button type="button" className="text-left underline hover:text-teal" onClick={() => useUIStore.getState().selectSession(r.sessionId)}>
                {recoveredLabel(r)}
              </button>
            </li>
          ))}
        </ul>
        <p className="mt-1 text-text-secondary">{RECOVERED_HINT}</p>
      </div>
      <button type="button" aria-label="閉じる" title="閉じる" className="flex-none rounded-ds-xs p-0.5 hover:bg-bg-secondary" onClick={() => setShown([])}>
        <X className="h-4 w-4" aria-hidden />
      </button>
    </div>
  );
}
