// The signed-in user: the identity-service session from the native side and the
// account record from the backend.
import { create } from 'zustand';
import { invoke, type AuthStatus, type UserInfo } from '../bridge';
import { apiRoutes } from '../api';
import { fetchRead, setReadAccount } from '../api/query';
import { setStorageAccount } from '../lib/accountStorage';
import { removeAccountDrafts } from '../features/session/stores/memoDrafts';
import { readJson } from '../api/read';
import { present } from '../api/normalize/fields';
import { normalizeUser, type UserRecord } from '../api/normalize/user';
import { READ_BOUND_MS } from '../api/bounds';
import { isDropped } from '../api/errors';
import { bootstrapUser, getUsageSummary, type UsageSummary } from '../api/operations';
import type { BootstrapReply } from '../api/records';
import { useUIStore } from './uiStore';
import { useRecordingStore } from './recordingStore';
import { useSessionStore } from './sessionStore';
import { meetingSpaceStore } from './meetingSpaceStore';

/** The signed-in user as the page holds it: the identity and the account record, normalised. */
export type User = UserRecord;

export interface AuthState {
  isAuthenticated: boolean;
  user: User | null;
  isLoading: boolean;
  isBootstrapDone: boolean;
  needsOnboarding: boolean;
  error: string | null;
  /** The account record could not be read: the shell opened with the identity alone (null: read). */
  accountFailure: unknown;
  /** Reads the account record again after it failed. */
  retryAccount: () => Promise<void>;
  signInWithGoogle: () => Promise<void>;
  signInWithApple: () => Promise<void>;
  signInWithLine: () => Promise<void>;
  signOut: () => Promise<void>;
  checkAuth: () => Promise<void>;
  refreshUser: () => Promise<void>;
  setUser: (user: User | null) => void;
  completeOnboarding: () => void;
}

export function needsOnboardingFor(user: User | null): boolean {
  if (!user) return false;
  return user.consentRequired === true || (user.hasUsername === false && !user.username);
}

const nonZero = (v: unknown): number | undefined => (typeof v === 'number' && v !== 0 ? v : undefined);

/** GET /users/me as a user record (every field of its type), through the read primitive. */
const readMe = () => fetchRead(['users', 'me'], async () => normalizeUser(await readJson(apiRoutes.users.me)));

/** The counters of the usage summary where the account record has none; absent when neither has them. */
function counters(me: UserRecord, summary: UsageSummary | null, old: User = {}): Partial<User> {
  return {
    sessionCount: nonZero(me.sessionCount) ?? summary?.sessionCount ?? old.sessionCount,
    summaryCount: nonZero(me.summaryCount) ?? summary?.summaryInvocations ?? old.summaryCount,
    quizCount: nonZero(me.quizCount) ?? summary?.quizInvocations ?? old.quizCount,
    totalRecordingSec: summary?.totalRecordingSec ?? old.totalRecordingSec,
  };
}

/** The account record of the backend: the identity widened with it, or the identity alone and why. */
export interface AccountRecord {
  user: User;
  /** Why GET /users/me could not be read (null: it was read). */
  failure: unknown;
}

/** Bootstraps the account and reads its record; the usage counters come later (`withUsage`). */
export async function readAccountRecord(user: User): Promise<AccountRecord> {
  let boot: BootstrapReply | null = null;
  try {
    boot = await bootstrapUser();
    console.info('[AuthStore] bootstrap done:', boot?.accountId, 'hasUsername:', boot?.hasUsername);
  } catch (e) {
    console.warn('[AuthStore] /users/bootstrap failed:', e);
  }
  let me: UserRecord;
  try {
    me = await readMe();
  } catch (e) {
    console.warn('[AuthStore] fetchFullUser failed, using basic user info:', e);
    return { user, failure: isDropped(e) ? null : e };
  }
  const bootName = typeof boot?.username === 'string' ? boot.username : undefined;
  return {
    user: present({
      ...user,
      ...me,
      username: me.username ?? bootName ?? user.username,
      hasUsername: me.hasUsername ?? (typeof boot?.hasUsername === 'boolean' ? boot.hasUsername : undefined) ?? Boolean(me.username),
      consentRequired: me.consentRequired ?? false,
      displayName: me.displayName ?? user.displayName,
      email: me.email ?? user.email,
      photoUrl: me.photoUrl ?? user.photoUrl,
      ...counters(me, null),
    }),
    failure: null,
  };
}

/** `user` with the usage summary's counters where its record has none. */
export const withUsage = (user: User, summary: UsageSummary): User => present({ ...user, ...counters(user, summary, user) });

export function applyAccountToDependentStores(user: User | null): void {
  try {
    const accountId = user?.accountId ?? null;
    meetingSpaceStore.getState().setCurrentAccount(accountId);
    useSessionStore.getState().setCurrentAccount(accountId);
    if (accountId !== null) {
      meetingSpaceStore
        .getState()
        .syncLibrary({ fresh: true })
        .catch((e) => console.warn('[AuthStore] syncLibrary failed after account change:', e));
    }
  } catch (e) {
    console.warn('[AuthStore] applyAccountToDependentStores failed:', e);
  }
}

/**
 * What the page selected for the account that signs out, so that the next account's
 * page asks nothing about it: the open session, the library's selection, the
 * assistant's context session and the last recording's transcript.
 */
function clearSelections(): void {
  const ui = useUIStore.getState();
  ui.clearSelectedSession();
  ui.clearSessionSelection();
  ui.clearAiContext();
  useRecordingStore.getState().clearLastSession();
}

// Every sign-in or sign-out starts a new epoch; an account record fetched for an
// earlier epoch is dropped when it arrives.
let epoch = 0;

// Work that must end under the signed-in account before it signs out (a running
// recording's normal stop): run in order, awaited, before the sign-out itself.
const beforeSignOut: Array<() => Promise<void>> = [];

/** Registers `work` to run before every sign-out; returns the function that removes it. */
export function runBeforeSignOut(work: () => Promise<void>): () => void {
  beforeSignOut.push(work);
  return () => {
    const at = beforeSignOut.indexOf(work);
    if (at >= 0) beforeSignOut.splice(at, 1);
  };
}

export const useAuthStore = create<AuthState>((set, get) => {
  // The usage counters, read once the shell shows (a failure counts as none).
  const readUsage = (my: number) =>
    fetchRead(['usage', 'summary'], getUsageSummary).then(
      (summary) => {
        const user = get().user;
        if (my === epoch && user) set({ user: withUsage(user, summary) });
      },
      (e: unknown) => {
        if (!isDropped(e)) console.warn('[AuthStore] usage summary failed:', e);
      },
    );

  // The account record as read: the gate opens (or stays open) with it.
  const settle = (my: number, record: AccountRecord) => {
    if (my !== epoch) return;
    const { isBootstrapDone: open, user: before } = get();
    set({ user: record.user, isBootstrapDone: true, needsOnboarding: needsOnboardingFor(record.user), accountFailure: record.failure });
    if (!open || (before?.accountId ?? null) !== (record.user.accountId ?? null)) applyAccountToDependentStores(record.user);
    if (record.failure === null) void readUsage(my);
  };

  // Reads the account record of `user`: resolves once the gate is open, with the record,
  // or after READ_BOUND_MS with the identity alone (the record then applied when it comes).
  const loadAccount = async (user: User, my: number) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), READ_BOUND_MS)));
    const reading = readAccountRecord(user);
    const first = await Promise.race([reading, late]);
    clearTimeout(timer);
    if (first !== null) return settle(my, first);
    if (my !== epoch) return;
    console.warn('[AuthStore] the account record is still being read: the shell opens with the identity');
    set({ isBootstrapDone: true, needsOnboarding: false, accountFailure: null });
    applyAccountToDependentStores(user);
    void reading.then((record) => settle(my, record));
  };

  const signIn = async (command: 'sign_in_google' | 'sign_in_apple' | 'sign_in_line') => {
    const my = ++epoch;
    set({ isLoading: true, error: null, isBootstrapDone: false, needsOnboarding: false, accountFailure: null });
    let reply: UserInfo;
    try {
      reply = await invoke(command);
    } catch (e) {
      if (my === epoch) set({ error: String(e), isLoading: false });
      return;
    }
    if (my !== epoch) return;
    const user: User = normalizeUser(reply);
    set({ isAuthenticated: true, user, isLoading: false });
    void loadAccount(user, my);
  };

  return {
    isAuthenticated: false,
    user: null,
    isLoading: true,
    isBootstrapDone: false,
    needsOnboarding: false,
    error: null,
    accountFailure: null,
    signInWithGoogle: () => signIn('sign_in_google'),
    signInWithApple: () => signIn('sign_in_apple'),
    signInWithLine: () => signIn('sign_in_line'),
    signOut: async () => {
      const leaving = accountOf(get().user);
      for (const work of [...beforeSignOut]) {
        try {
          await work();
        } catch (e) {
          console.warn('[AuthStore] work before the sign-out failed:', e);
        }
      }
      ++epoch;
      try {
        await invoke('sign_out');
      } catch {
        /* ignored */
      }
      set({ isAuthenticated: false, user: null, error: null, needsOnboarding: false, accountFailure: null });
      try {
        clearSelections();
      } catch {
        /* ignored */
      }
      applyAccountToDependentStores(null);
      // The account's memo drafts end with it, removed once nothing is kept under it any
      // more (the user is signed out above): a draft typed until now goes too.
      if (leaving !== null) removeAccountDrafts(leaving);
    },
    checkAuth: async () => {
      const my = ++epoch;
      set({ isBootstrapDone: false, needsOnboarding: false, accountFailure: null });
      let reply: AuthStatus | null = null;
      try {
        reply = await invoke('get_auth_state');
      } catch {
        reply = null;
      }
      if (my !== epoch) return;
      if (reply?.isAuthenticated && reply.user) {
        const user: User = normalizeUser(reply.user);
        set({ isAuthenticated: true, user, isLoading: false });
        await loadAccount(user, my);
      } else {
        set({ isAuthenticated: false, user: null, isLoading: false, isBootstrapDone: true });
        applyAccountToDependentStores(null);
      }
    },
    refreshUser: async () => {
      const { isAuthenticated, user: old } = get();
      if (!isAuthenticated || !old) return;
      const my = epoch;
      try {
        const [d, summary] = await Promise.all([readMe(), fetchRead(['usage', 'summary'], getUsageSummary).catch(() => null)]);
        if (my !== epoch || get().user !== old) return;
        const next: User = present({
          ...old,
          ...d,
          displayName: d.displayName ?? old.displayName,
          email: d.email ?? old.email,
          photoUrl: d.photoUrl ?? old.photoUrl,
          ...counters(d, summary, old),
        });
        set({ user: next });
        if ((old.accountId ?? null) !== (next.accountId ?? null)) applyAccountToDependentStores(next);
      } catch (e) {
        console.warn('[AuthStore] refreshUser failed:', e);
      }
    },
    retryAccount: async () => {
      const { isAuthenticated, user } = get();
      if (!isAuthenticated || !user) return;
      const my = epoch;
      settle(my, await readAccountRecord(user));
    },
    setUser: (user) => set({ user }),
    completeOnboarding: () => set({ needsOnboarding: false }),
  };
});

/** The account a user's data belongs to: the identity's id, else the backend's. */
export function accountOf(user: User | null): string | null {
  if (!user) return null;
  const id = [user.localId, user.accountId, user.id].find((v) => typeof v === 'string' && v !== '');
  return (id as string | undefined) ?? null;
}

// Reads and what this computer keeps are keyed by the signed-in account: a sign-out or
// another account drops the replies of the last and reads none of its kept items.
const followAccount = (user: User | null) => {
  setReadAccount(accountOf(user));
  setStorageAccount(accountOf(user));
};
followAccount(useAuthStore.getState().user);
useAuthStore.subscribe((s) => followAccount(s.user));
