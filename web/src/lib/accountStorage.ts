// What this computer keeps for one account (drafts, choices, answers): each item lives
// under the signed-in account's prefix, so another account signed in on the same login
// never reads it. Without an account nothing is read or kept.
import { readStorage, removeStorage, writeStorage } from './storage';

const PREFIX = 'tessaran:account:';

export const accountKey = (account: string, key: string) => `${PREFIX}${encodeURIComponent(account)}/${key}`;

let current: string | null = null;
const listeners = new Set<(account: string | null) => void>();

/** The account whose items are read and kept from now on (null: signed out). */
export function setStorageAccount(account: string | null): void {
  if (account === current) return;
  current = account;
  for (const l of [...listeners]) l(account);
}

export const storageAccount = (): string | null => current;

/** Calls `l` whenever the account changes; returns the function that stops it. */
export function onStorageAccountChange(l: (account: string | null) => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function readAccountItem(key: string, account: string | null = current): string | null {
  return account === null ? null : readStorage(accountKey(account, key));
}

/** Keeps `value` for the account; false when there is none or the storage refused it. */
export function writeAccountItem(key: string, value: string, account: string | null = current): boolean {
  return account !== null && writeStorage(accountKey(account, key), value);
}

export function removeAccountItem(key: string, account: string | null = current): void {
  if (account !== null) removeStorage(accountKey(account, key));
}

function storedKeys(): string[] {
  try {
    return Object.keys(window.localStorage);
  } catch {
    return [];
  }
}

// The stored keys of `account`'s items (of every account's when null), each with its key below the account.
function accountItems(account: string | null): Array<[stored: string, key: string]> {
  const items: Array<[string, string]> = [];
  const prefix = account === null ? PREFIX : accountKey(account, '');
  for (const stored of storedKeys()) {
    if (!stored.startsWith(prefix)) continue;
    const slash = stored.indexOf('/', PREFIX.length);
    if (slash >= 0) items.push([stored, stored.slice(slash + 1)]);
  }
  return items;
}

/** The keys of the items kept for `account`. */
export const accountItemKeys = (account: string): string[] => accountItems(account).map(([, key]) => key);

/** Removes, for every account, the items whose key (below the account) passes `test`. */
export function removeItemsOfAllAccounts(test: (key: string) => boolean): void {
  for (const [stored, key] of accountItems(null)) if (test(key)) removeStorage(stored);
}

/** Removes the items of `account` whose key passes `test`. */
export function removeItemsOfAccount(account: string, test: (key: string) => boolean): void {
  for (const [stored, key] of accountItems(account)) if (test(key)) removeStorage(stored);
}

// Items once kept for whoever was signed in, under no account. Nothing tells whose they
// were, so none is handed to the next account: they are dropped.
const UNKEYED = [/^tessaran:memoDraft:/, /^tessaran:summaryV2:hidden:/, /^tessaran:summaryConsentSessions$/, /^sd_freeResp_/];

export function dropUnkeyedItems(): void {
  for (const stored of storedKeys()) if (UNKEYED.some((p) => p.test(stored))) removeStorage(stored);
}
dropUnkeyedItems();
