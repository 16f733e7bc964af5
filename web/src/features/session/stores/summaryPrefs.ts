// What the signed-in account decided about summaries on this computer: the sessions for
// which it asked for a summary ("要約を生成"), and the summary items it hid, per session.
import { create } from 'zustand';
import { onStorageAccountChange, readAccountItem, writeAccountItem } from '../../../lib/accountStorage';

export const CONSENT_KEY = 'tessaran:summaryConsentSessions';
export const hiddenKey = (sessionId: string) => `tessaran:summaryV2:hidden:${sessionId}`;

/** A stored JSON array of texts; anything unreadable is an empty list. */
function readIds(key: string): string[] {
  try {
    const v: unknown = JSON.parse(readAccountItem(key) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

interface ConsentState {
  sessionIds: Set<string>;
  hasConsented: (id: string) => boolean;
  grantConsent: (id: string) => void;
  /** Reads the stored set again. */
  reload: () => void;
}

export const useSummaryConsentStore = create<ConsentState>((set, get) => ({
  sessionIds: new Set(readIds(CONSENT_KEY)),
  hasConsented: (id) => get().sessionIds.has(id),
  grantConsent: (id) => {
    if (get().sessionIds.has(id)) return;
    const next = new Set(get().sessionIds).add(id);
    set({ sessionIds: next });
    writeAccountItem(CONSENT_KEY, JSON.stringify([...next]));
  },
  reload: () => set({ sessionIds: new Set(readIds(CONSENT_KEY)) }),
}));

// Another account (or none) has its own set.
onStorageAccountChange(() => useSummaryConsentStore.getState().reload());

export function readHiddenItems(sessionId: string): Set<string> {
  return new Set(readIds(hiddenKey(sessionId)));
}

/** Adds an item to the session's hidden ones and saves them; returns the new set. */
export function hideItem(sessionId: string, hidden: ReadonlySet<string>, itemId: string): Set<string> {
  const next = new Set(hidden).add(itemId);
  writeAccountItem(hiddenKey(sessionId), JSON.stringify([...next]));
  return next;
}
