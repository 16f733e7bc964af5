import { beforeEach, describe, expect, it } from 'vitest';
import {
  accountKey,
  dropUnkeyedItems,
  readAccountItem,
  removeAccountItem,
  removeItemsOfAllAccounts,
  setStorageAccount,
  writeAccountItem,
} from '../../../src/lib/accountStorage';

describe('items kept per account', () => {
  beforeEach(() => setStorageAccount(null));

  it('are read only by the account that kept them; without an account nothing is read or kept', () => {
    setStorageAccount('alice');
    expect(writeAccountItem('k', 'A')).toBe(true);
    setStorageAccount('bob');
    expect(readAccountItem('k')).toBeNull();
    writeAccountItem('k', 'B');
    setStorageAccount(null);
    expect([readAccountItem('k'), writeAccountItem('k', 'x')]).toEqual([null, false]);
    expect(localStorage.getItem('k')).toBeNull();
    setStorageAccount('alice');
    expect(readAccountItem('k')).toBe('A');
    removeAccountItem('k');
    expect([readAccountItem('k'), readAccountItem('k', 'bob')]).toEqual([null, 'B']);
  });

  it('an account id holding the separators never reaches another account', () => {
    writeAccountItem('x/k', '1', 'a');
    expect(readAccountItem('k', 'a/x')).toBeNull();
    expect(accountKey('a/x', 'k')).not.toBe(accountKey('a', 'x/k'));
  });

  it('a removal for every account takes the matching items of each and nothing else', () => {
    writeAccountItem('tessaran:memoDraft:s1', '1', 'alice');
    writeAccountItem('tessaran:memoDraft:s1', '2', 'bob');
    writeAccountItem('tessaran:memoDraft:s10', '3', 'bob');
    localStorage.setItem('tessaran:memoDraft:s1', 'unkeyed');
    removeItemsOfAllAccounts((k) => k === 'tessaran:memoDraft:s1');
    expect([readAccountItem('tessaran:memoDraft:s1', 'alice'), readAccountItem('tessaran:memoDraft:s1', 'bob'), readAccountItem('tessaran:memoDraft:s10', 'bob')]).toEqual([null, null, '3']);
    expect(localStorage.getItem('tessaran:memoDraft:s1')).toBe('unkeyed');
  });

  it('items once kept under no account are dropped, not handed to the next account; the others stay', () => {
    const unkeyed = ['tessaran:memoDraft:s1', 'tessaran:summaryV2:hidden:s1', 'tessaran:summaryConsentSessions', 'sd_freeResp_s1_conclusion'];
    const others = ['tessaran-theme', 'tessaran:sessions:alice', 'sidebarCollapsed', accountKey('alice', 'tessaran:memoDraft:s1')];
    for (const k of [...unkeyed, ...others]) localStorage.setItem(k, 'v');
    dropUnkeyedItems();
    expect(unkeyed.map((k) => localStorage.getItem(k))).toEqual(unkeyed.map(() => null));
    expect(others.map((k) => localStorage.getItem(k))).toEqual(others.map(() => 'v'));
  });
});
