import { beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore, needsOnboardingFor } from '../../src/stores/authStore';
import { useSessionStore } from '../../src/stores/sessionStore';
import { meetingSpaceStore } from '../../src/stores/meetingSpaceStore';
import { useUIStore } from '../../src/stores/uiStore';
import { useRecordingStore } from '../../src/stores/recordingStore';
import { READ_BOUND_MS } from '../../src/api/bounds';
import { apiCalls, flush, installFakeShell, useFakeTime, type ApiHandler } from './harness';

const basicUser = { localId: 'u1', email: 'u1@example.test', displayName: 'U One', photoUrl: null };

function backend(over: Record<string, ApiHandler> = {}) {
  return {
    'POST /users/bootstrap': () => ({ accountId: 'acct-1', hasUsername: true, username: 'uone' }),
    'GET /users/me': () => ({ accountId: 'acct-1', username: 'uone', hasUsername: true, consentRequired: false, sessionCount: 0 }),
    'GET /usage/me/summary': () => ({ session_count: 7, total_recording_sec: 120, summary_invocations: 3, quizInvocations: 2 }),
    'GET /folders': () => ({ folders: [] }),
    ...over,
  };
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ isAuthenticated: false, user: null, isLoading: true, isBootstrapDone: false, needsOnboarding: false, error: null });
  useSessionStore.getState().setCurrentAccount(null);
  meetingSpaceStore.getState().setCurrentAccount(null);
});

describe('start-up gate sequence', () => {
  it('signed in: loading → checking the account → open, with the account merged and applied', async () => {
    const fake = installFakeShell(backend());
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    const seen: string[] = [];
    const unsub = useAuthStore.subscribe((s) => seen.push(`${s.isLoading}/${s.isAuthenticated}/${s.isBootstrapDone}`));
    await useAuthStore.getState().checkAuth();
    unsub();
    expect(seen[0]).toBe('true/false/false');
    expect(seen).toContain('false/true/false');
    expect(seen[seen.length - 1]).toBe('false/true/true');
    const s = useAuthStore.getState();
    expect(s.needsOnboarding).toBe(false);
    expect(s.user).toMatchObject({
      localId: 'u1', accountId: 'acct-1', username: 'uone', hasUsername: true, consentRequired: false, displayName: 'U One',
    });
    expect(useSessionStore.getState().currentAccountId).toBe('acct-1');
    // The usage counters follow once the shell shows.
    await flush();
    expect(useAuthStore.getState().user).toMatchObject({ sessionCount: 7, summaryCount: 3, quizCount: 2, totalRecordingSec: 120 });
    expect(apiCalls(fake).sort()).toEqual(['GET /folders', 'GET /usage/me/summary', 'GET /users/me', 'POST /users/bootstrap']);
    expect(apiCalls(fake).slice(0, 2)).toEqual(['POST /users/bootstrap', 'GET /users/me']);
  });

  it('signed out or a failing get_auth_state: done and not authenticated', async () => {
    for (const reply of [() => ({ isAuthenticated: false, user: null }), () => { throw 'boom'; }]) {
      const fake = installFakeShell(backend());
      fake.handle('get_auth_state', reply);
      await useAuthStore.getState().checkAuth();
      expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, user: null, isLoading: false, isBootstrapDone: true });
      expect(apiCalls(fake)).toEqual([]);
    }
  });

  it('a rejected bootstrap still lets the user in; hasUsername then comes from /users/me', async () => {
    const fake = installFakeShell(backend({
      'POST /users/bootstrap': () => { throw '500: down'; },
      'GET /users/me': () => ({ accountId: 'acct-1', username: '', hasUsername: false, consentRequired: true }),
    }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    await useAuthStore.getState().checkAuth();
    const s = useAuthStore.getState();
    expect(s.isBootstrapDone).toBe(true);
    expect(s.user?.hasUsername).toBe(false);
    expect(s.needsOnboarding).toBe(true);
  });

  it('a failing /users/me keeps the identity-service user', async () => {
    const fake = installFakeShell(backend({ 'GET /users/me': () => { throw 'Network error: x'; } }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    await useAuthStore.getState().checkAuth();
    expect(useAuthStore.getState().user).toEqual(basicUser);
    expect(useAuthStore.getState().needsOnboarding).toBe(false);
    expect((useAuthStore.getState().accountFailure as Error).message).toBe('Network error: x');
  });

  it('an account record of the wrong shape keeps each field of its type (an object as the name is no name)', async () => {
    const fake = installFakeShell(backend({
      'GET /users/me': () => ({ accountId: 'acct-1', displayName: { first: 'U' }, photoUrl: 42, sessionCount: 1e308, hasUsername: true }),
      'GET /usage/me/summary': () => Promise.reject('500: {"error":"usage down"}'),
    }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: { ...basicUser, email: { at: 'x' } as unknown as string } }));
    await useAuthStore.getState().checkAuth();
    const user = useAuthStore.getState().user!;
    expect(user).toMatchObject({ localId: 'u1', accountId: 'acct-1', displayName: 'U One', photoUrl: null, hasUsername: true });
    expect(user.email).toBeUndefined();
    // Counters that could not be read are absent, not zero: the usage card reads them itself.
    expect([user.sessionCount, user.totalRecordingSec]).toEqual([undefined, undefined]);
  });

  it('sign-in failure shows its text and leaves the user signed out', async () => {
    const fake = installFakeShell(backend());
    fake.handle('sign_in_google', () => { throw 'Sign-in timed out'; });
    await useAuthStore.getState().signInWithGoogle();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, isLoading: false, error: 'Sign-in timed out' });
  });

  it('sign-in opens at once and finishes the account record in the background', async () => {
    const fake = installFakeShell(backend());
    fake.handle('sign_in_line', () => basicUser);
    await useAuthStore.getState().signInWithLine();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, isLoading: false, isBootstrapDone: false });
    await flush();
    await flush();
    expect(useAuthStore.getState()).toMatchObject({ isBootstrapDone: true, needsOnboarding: false });
    expect(useAuthStore.getState().user?.accountId).toBe('acct-1');
  });

  it('an account record that arrives after sign-out is dropped', async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const fake = installFakeShell(backend({ 'GET /users/me': async () => { await gate; return { accountId: 'acct-1' }; } }));
    fake.handle('sign_in_apple', () => basicUser);
    fake.handle('sign_out', () => null);
    useUIStore.getState().selectSession('s1');
    await useAuthStore.getState().signInWithApple();
    await useAuthStore.getState().signOut();
    release();
    await flush();
    await flush();
    const s = useAuthStore.getState();
    expect(s).toMatchObject({ isAuthenticated: false, user: null, needsOnboarding: false });
    expect(useUIStore.getState().selectedSessionId).toBeNull();
    expect(useSessionStore.getState().currentAccountId).toBeNull();
  });
});

describe('the waits of the start', () => {
  const never = () => new Promise<never>(() => undefined);

  it('a usage summary that never answers does not hold the shell back', async () => {
    const fake = installFakeShell(backend({ 'GET /usage/me/summary': never }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    await useAuthStore.getState().checkAuth();
    expect(useAuthStore.getState()).toMatchObject({ isBootstrapDone: true, accountFailure: null });
    expect(useAuthStore.getState().user).toMatchObject({ accountId: 'acct-1', username: 'uone' });
  });

  it('a bootstrap that never answers opens the shell within the bound, and the record read after it is applied', async () => {
    const time = useFakeTime();
    const fake = installFakeShell(backend({ 'POST /users/bootstrap': never }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    const started = useAuthStore.getState().checkAuth();
    await time.advance(READ_BOUND_MS - 1);
    expect(useAuthStore.getState().isBootstrapDone).toBe(false);
    await time.advance(1);
    await started;
    expect(useAuthStore.getState().isBootstrapDone).toBe(true);
    await time.flush();
    expect(useAuthStore.getState().user).toMatchObject({ accountId: 'acct-1', username: 'uone' });
    expect(useSessionStore.getState().currentAccountId).toBe('acct-1');
  });

  it('an account record that cannot be read is told after the shell opened; 再試行 reads and applies it', async () => {
    const time = useFakeTime();
    let down = true;
    const fake = installFakeShell(backend({
      'POST /users/bootstrap': () => (down ? never() : { accountId: 'acct-1' }),
      'GET /users/me': () => (down ? never() : { accountId: 'acct-1', username: '', hasUsername: false }),
    }));
    fake.handle('get_auth_state', () => ({ isAuthenticated: true, user: basicUser }));
    void useAuthStore.getState().checkAuth();
    await time.advance(READ_BOUND_MS);
    expect(useAuthStore.getState()).toMatchObject({ isBootstrapDone: true, accountFailure: null, user: basicUser });
    // Its reads end within their own bounds: the failure is told.
    await time.advance(READ_BOUND_MS);
    expect(useAuthStore.getState().accountFailure).not.toBeNull();
    expect(useAuthStore.getState().user).toEqual(basicUser);

    down = false;
    await useAuthStore.getState().retryAccount();
    expect(useAuthStore.getState()).toMatchObject({ accountFailure: null, needsOnboarding: true, user: { accountId: 'acct-1', hasUsername: false } });
    expect(useSessionStore.getState().currentAccountId).toBe('acct-1');
  });
});

describe('sign-out', () => {
  it('leaves nothing that the account selected for the next one to ask about', async () => {
    installFakeShell(backend()).handle('sign_out', () => null);
    useAuthStore.setState({ isAuthenticated: true, user: basicUser });
    const ui = useUIStore.getState();
    ui.selectSession('open');
    ui.toggleMultiSelect();
    ui.toggleSessionSelection('picked');
    ui.setAiContextSession('context');
    useRecordingStore.getState().setLastSession('last', 'その録音の文字起こし');
    await useAuthStore.getState().signOut();
    expect(useUIStore.getState()).toMatchObject({
      selectedSessionId: null, recentViewedSessionIds: [], isMultiSelectMode: false, selectedSessionIds: new Set(), aiContextMode: 'fallback', aiContextSessionId: null,
    });
    expect(useRecordingStore.getState()).toMatchObject({ lastSessionId: null, lastSessionTranscript: '' });
  });
});

describe('needsOnboardingFor', () => {
  it.each([
    [null, false],
    [{ consentRequired: true, hasUsername: true, username: 'a' }, true],
    [{ hasUsername: false, username: '' }, true],
    [{ hasUsername: false, username: 'a' }, false],
    [{ hasUsername: undefined, username: '' }, false],
  ])('%j → %s', (u, r) => expect(needsOnboardingFor(u)).toBe(r));
});

describe('refreshUser', () => {
  it('applies a changed account to the dependent stores', async () => {
    installFakeShell(backend({ 'GET /users/me': () => ({ accountId: 'acct-2', sessionCount: 0 }) }));
    useAuthStore.setState({ isAuthenticated: true, user: { ...basicUser, accountId: 'acct-1', sessionCount: 4 } });
    await useAuthStore.getState().refreshUser();
    expect(useAuthStore.getState().user).toMatchObject({ accountId: 'acct-2', sessionCount: 7, summaryCount: 3 });
    expect(useSessionStore.getState().currentAccountId).toBe('acct-2');
  });
});
