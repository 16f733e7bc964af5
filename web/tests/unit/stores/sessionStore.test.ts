import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deleteSessionEverywhere, useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { fixClock, installFakeShell } from '../harness';

const store = () => useSessionStore.getState();
const cached = (account: string) => JSON.parse(localStorage.getItem(`tessaran:sessions:${account}`) ?? 'null');
let n = 0;

beforeEach(() => {
  store().setCurrentAccount(`fresh-${++n}`);
  useUIStore.setState({ selectedSessionId: null });
});

describe('useSessionStore', () => {
  it.each([
    ['a cache', JSON.stringify({ sessions: [{ id: 'a' }], hasMore: true, nextCursor: 'c2', updatedAt: 5 }), [{ id: 'a' }], true, 'c2'],
    ['bad JSON', '{x', [], false, null],
    ['no sessions array', JSON.stringify({ sessions: 'a', hasMore: true }), [], false, null],
  ])('switching to an account with %s', (_what, raw, sessions, hasMore, nextCursor) => {
    useSessionStore.setState({ currentSession: { id: 'open' }, error: 'old' });
    localStorage.setItem('tessaran:sessions:acct-x', raw);
    store().setCurrentAccount('acct-x');
    expect(store()).toMatchObject({ currentAccountId: 'acct-x', sessions, hasMore, nextCursor, currentSession: null, error: null });
  });

  it('writes the cache under the current account, "anon" without one', () => {
    fixClock(1_000);
    store().setSessions([{ id: 'a' }, { id: 'b' }, { id: 'a', title: 'second' }]);
    expect(store().sessions).toEqual([{ id: 'a' }, { id: 'b' }]);
    expect(cached(`fresh-${n}`)).toEqual({ sessions: [{ id: 'a' }, { id: 'b' }], hasMore: false, nextCursor: null, updatedAt: 1_000 });
    store().setCurrentAccount(null);
    store().setHasMore(true);
    expect(cached('anon')).toMatchObject({ sessions: [], hasMore: true });
    store().clearAccountCache(null);
    expect(cached('anon')).toBeNull();
  });

  it('append skips known and repeated ids; with nothing new nothing is written', () => {
    store().setSessions([{ id: 'a' }]);
    localStorage.removeItem(`tessaran:sessions:fresh-${n}`);
    store().appendSessions([{ id: 'a' }]);
    expect(cached(`fresh-${n}`)).toBeNull();
    store().appendSessions([{ id: 'b' }, { id: 'b' }, { id: 'c' }]);
    expect(store().sessions.map((s) => s.id)).toEqual(['a', 'b', 'c']);
    expect(cached(`fresh-${n}`).sessions).toHaveLength(3);
  });

  it('update replaces the entry and the open session; removal clears it and stamps the time', () => {
    fixClock(42);
    store().setSessions([{ id: 'a' }, { id: 'b' }]);
    store().setCurrentSession({ id: 'b' });
    store().updateSessionInList({ id: 'b', title: 'new' });
    expect(store().currentSession).toEqual({ id: 'b', title: 'new' });
    store().removeSessionsFromList(['b', 'zz']);
    expect(store()).toMatchObject({ sessions: [{ id: 'a' }], currentSession: null, lastDeletedAt: 42 });
  });

  it('a failing cache write is logged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    // A spy on happy-dom's storage outlives the test; a stubbed global is put back.
    vi.stubGlobal('localStorage', { setItem: () => { throw new Error('quota'); } });
    store().setSessions([{ id: 'a' }]);
    expect(warn).toHaveBeenCalledWith('[sessionStore] cache write failed:', expect.any(Error));
  });

  it('deleting a session drops it and closes its detail pane; a failure changes nothing', async () => {
    store().setSessions([{ id: 'a' }, { id: 'b' }]);
    useUIStore.getState().selectSession('a');
    installFakeShell({ 'DELETE /sessions/a': () => null, 'DELETE /sessions/b': () => { throw '500: boom'; } });
    await deleteSessionEverywhere('a');
    expect(store().sessions.map((s) => s.id)).toEqual(['b']);
    expect(useUIStore.getState().selectedSessionId).toBeNull();
    useUIStore.getState().selectSession('b');
    await expect(deleteSessionEverywhere('b')).rejects.toThrow('500: boom');
    expect(store().sessions.map((s) => s.id)).toEqual(['b']);
    expect(useUIStore.getState().selectedSessionId).toBe('b');
  });
});
