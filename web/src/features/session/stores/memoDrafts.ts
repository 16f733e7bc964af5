// Memo text typed but not yet saved, kept on this computer per account and session with
// the saved notes it was typed over, so that closing the pane (Escape, ×, another
// session) or a restart does not drop it, and notes saved since (on another device) are
// never hidden or overwritten unseen: the user chooses between the two. An account's
// drafts end with its sign-out.
import {
  accountItemKeys,
  readAccountItem,
  removeAccountItem,
  removeItemsOfAccount,
  removeItemsOfAllAccounts,
  storageAccount,
  writeAccountItem,
} from '../../../lib/accountStorage';

const DRAFT_PREFIX = 'tessaran:memoDraft:';
export const memoDraftKey = (sessionId: string) => `${DRAFT_PREFIX}${sessionId}`;
const isDraftKey = (key: string) => key.startsWith(DRAFT_PREFIX);

/** A draft: its text and the saved notes it was typed over. */
export interface MemoDraft {
  text: string;
  base: string;
}

/** What the memo shows: the text, the notes it is typed over, and the notes saved since when they differ from those. */
export interface MemoView {
  text: string;
  base: string;
  unsaved: boolean;
  newerSaved: string | null;
}

export function memoView(draft: MemoDraft | null, saved: string): MemoView {
  if (!draft || draft.text === saved) return { text: saved, base: saved, unsaved: false, newerSaved: null };
  return { text: draft.text, base: draft.base, unsaved: true, newerSaved: draft.base === saved ? null : saved };
}

export function readMemoDraft(sessionId: string): MemoDraft | null {
  try {
    const v: unknown = JSON.parse(readAccountItem(memoDraftKey(sessionId)) ?? 'null');
    const d = v as Partial<MemoDraft> | null;
    return d && typeof d.text === 'string' && typeof d.base === 'string' ? { text: d.text, base: d.base } : null;
  } catch {
    return null;
  }
}

/** Keeps `draft`, or forgets it when its text is what is saved. */
export function keepMemoDraft(sessionId: string, draft: MemoDraft, saved: string): void {
  if (draft.text === saved) removeAccountItem(memoDraftKey(sessionId));
  else writeAccountItem(memoDraftKey(sessionId), JSON.stringify(draft));
}

export const dropMemoDraft = (sessionId: string) => removeAccountItem(memoDraftKey(sessionId));

/** The memo of a session whose saved notes are `saved`: the draft over them, if any. */
export function openMemo(sessionId: string, saved: string): MemoView {
  const draft = readMemoDraft(sessionId);
  if (draft?.text === saved) dropMemoDraft(sessionId);
  return memoView(draft, saved);
}

/** Once `sent` is saved (the backend now holding `saved`): the draft goes, unless the user has typed on since. */
export function settleMemoDraft(sessionId: string, sent: string, saved: string): void {
  const draft = readMemoDraft(sessionId);
  if (!draft) return;
  if (draft.text === sent) dropMemoDraft(sessionId);
  else keepMemoDraft(sessionId, { text: draft.text, base: saved }, saved);
}

/** Forgets every account's draft of a deleted session. */
export const removeSessionDrafts = (sessionId: string) => removeItemsOfAllAccounts((key) => key === memoDraftKey(sessionId));

/** Whether `account` (by default the signed-in one) keeps a draft of any session. */
export function hasMemoDrafts(account: string | null = storageAccount()): boolean {
  return account !== null && accountItemKeys(account).some(isDraftKey);
}

/** Forgets every draft of `account` (its sign-out). */
export const removeAccountDrafts = (account: string) => removeItemsOfAccount(account, isDraftKey);
