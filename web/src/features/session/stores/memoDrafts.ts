// Memo text typed but not yet saved, kept on this machine per session until it is saved,
// so that closing the pane (Escape, ×, another session) or a restart does not drop it.
import { readStorage, removeStorage, writeStorage } from '../../../lib/storage';

export const memoDraftKey = (sessionId: string) => `tessaran:memoDraft:${sessionId}`;

export const readMemoDraft = (sessionId: string): string | null => readStorage(memoDraftKey(sessionId));

/** Keeps `text` as the session's draft, or forgets the draft when `text` is what is saved. */
export function keepMemoDraft(sessionId: string, text: string, saved: string): void {
  if (text === saved) removeStorage(memoDraftKey(sessionId));
  else writeStorage(memoDraftKey(sessionId), text);
}

/** Forgets the draft once `sent` is saved, unless the user has typed on since. */
export function settleMemoDraft(sessionId: string, sent: string): void {
  if (readMemoDraft(sessionId) === sent) removeStorage(memoDraftKey(sessionId));
}
