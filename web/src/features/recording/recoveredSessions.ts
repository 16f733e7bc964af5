// The sessions of recordings an earlier run left: the native recovery finalises each
// at the backend once its account is signed in, and the reads that show them are
// read again then.
import { rereadAll } from '../../api/query';
import { hear } from './control';

/** Calls `on` with each recovered session once it is finalised, until the returned function is called. */
export function hearRecoveredFinalized(on: (sessionId: string) => void): () => void {
  return hear('recovered-session-finalized', (p) => {
    if (typeof p?.sessionId === 'string') on(p.sessionId);
  });
}

/** The session reads shown anywhere are read again once a recovered session is finalised. */
export function rereadOnRecoveredFinalized(): () => void {
  return hearRecoveredFinalized((id) => {
    console.info(`[Recovery] Session ${id} finalised: the session lists are read again`);
    void rereadAll(['sessions']);
  });
}
