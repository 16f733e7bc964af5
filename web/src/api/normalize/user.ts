// The signed-in user: the identity of the native sign-in and the account record of
// GET /users/me, every field of its type (a name that is not text is no name), every
// counter in its range.
import { COUNT, TOTAL_SECONDS, isObj, optBool, optIn, type Obj } from './fields';

export interface UserRecord {
  localId?: string | null;
  email?: string | null;
  displayName?: string | null;
  photoUrl?: string | null;
  accountId?: string | null;
  id?: string;
  username?: string | null;
  hasUsername?: boolean;
  consentRequired?: boolean;
  sessionCount?: number;
  summaryCount?: number;
  quizCount?: number;
  totalRecordingSec?: number;
}

const TEXTS = ['localId', 'email', 'displayName', 'photoUrl', 'accountId', 'username'] as const;

/** The user's fields that have their type; anything else is left out (null stays null). */
export function normalizeUser(raw: unknown): UserRecord {
  const o: Obj = isObj(raw) ? raw : {};
  const out: UserRecord = {};
  for (const k of TEXTS) {
    const v = o[k];
    if (typeof v === 'string' || v === null) out[k] = v;
  }
  if (typeof o.id === 'string') out.id = o.id;
  const flags = { hasUsername: optBool(o.hasUsername), consentRequired: optBool(o.consentRequired) };
  const counts = {
    sessionCount: optIn(o.sessionCount, COUNT),
    summaryCount: optIn(o.summaryCount, COUNT),
    quizCount: optIn(o.quizCount, COUNT),
    totalRecordingSec: optIn(o.totalRecordingSec, TOTAL_SECONDS),
  };
  for (const [k, v] of Object.entries({ ...flags, ...counts })) if (v !== undefined) (out as Record<string, unknown>)[k] = v;
  return out;
}
