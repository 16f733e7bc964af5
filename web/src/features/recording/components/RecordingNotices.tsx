// What the native side tells of a recording's storage (`recording-notice`): files
// that can no longer be written, a journal entry that cannot be written, the exit's
// wait for the cache. Each stays until the user closes it.
import { useEffect } from 'react';
import { create } from 'zustand';
import { listen, type RecordingNotice } from '../../../bridge';
import { ErrorBanner } from '../../../ui';

export const useRecordingNotices = create<{ notices: RecordingNotice[] }>(() => ({ notices: [] }));

/** A notice replaces the earlier one of its kind for the same session. */
export function withNotice(notices: RecordingNotice[], n: unknown): RecordingNotice[] {
  const v = n as Partial<RecordingNotice> | null;
  if (!v || typeof v.message !== 'string' || v.message === '' || typeof v.kind !== 'string') return notices;
  const notice: RecordingNotice = { sessionId: typeof v.sessionId === 'string' ? v.sessionId : '', kind: v.kind, message: v.message };
  return [...notices.filter((o) => o.kind !== notice.kind || o.sessionId !== notice.sessionId), notice];
}

export function RecordingNotices() {
  const notices = useRecordingNotices((s) => s.notices);
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen('recording-notice', (e) => useRecordingNotices.setState((s) => ({ notices: withNotice(s.notices, e.payload) }))).then(
      (u) => (gone ? u() : (unlisten = u)),
      (e) => console.warn('[recording-notice] listen failed:', e),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  if (notices.length === 0) return null;
  const close = (n: RecordingNotice) => useRecordingNotices.setState((s) => ({ notices: s.notices.filter((o) => o !== n) }));
  return (
    <div data-testid="recording-notice" className="mx-4 mt-3 flex flex-col gap-2">
      {notices.map((n) => (
        <ErrorBanner key={`${n.kind}:${n.sessionId}`} message={n.message} onClose={() => close(n)} />
      ))}
    </div>
  );
}
