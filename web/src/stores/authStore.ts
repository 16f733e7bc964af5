// The signed-in user: the identity-service session from the native side and the
// account record from the backend.
import { create } from 'zustand';
import { invoke, type AuthStatus, type UserInfo } from '../bridge';
import { apiClient, apiRoutes } from '../api';
import { setReadAccount } from '../api/query';
import { bootstrapUser, getUsageSummary, type UsageSummary } from '../api/operations';
import type { BootstrapReply } from '../api/records';
import { useUIStore } from './uiStore';
import { useSessionStore } from './sessionStore';
import { meetingSpaceStore } from './meetingSpaceStore';

export interface User {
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
  [k: string]: unknown;
}

export interface AuthState {
  isAuthenticated: boolean;
  user: User | null;
  isLoading: boolean;
  isBootstrapDone: boolean;
  needsOnboarding: boolean;
  error: string | null;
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

export async function fetchFullUser(user: User): Promise<User> {
  let boot: BootstrapReply | null = null;
  try {
    boot = await bootstrapUser();
    console.info('[AuthStore] bootstrap done:', boot?.accountId, 'hasUsername:', boot?.hasUsername);
  } catch (e) {
    console.warn('[AuthStore] /users/bootstrap failed:', e);
  }
  const [meResult, summaryResult] = await Promise.allSettled([
    apiClient.get<User | null>(apiRoutes.users.me),
    getUsageSummary(),
  ]);
  if (meResult.status === 'rejected') {
    console.warn('[AuthStore] fetchFullUser failed, using basic user info:', meResult.reason);
    return user;
  }
  const me = meResult.value.data;
  if (!me || typeof me !== 'object') return user;
  const summary: UsageSummary | null = summaryResult.status === 'fulfilled' ? summaryResult.value : null;
  const username = me.username ?? boot?.username ?? user.username;
  return {
    ...user,
    ...me,
    username,
    hasUsername: me.hasUsername ?? boot?.hasUsername ?? Boolean(me.username),
    consentRequired: me.consentRequired ?? false,
    displayName: me.displayName ?? user.displayName,
    email: me.email ?? user.email,
    photoUrl: me.photoUrl ?? user.photoUrl,
    sessionCount: nonZero(me.sessionCount) ?? summary?.sessionCount ?? 0,
    summaryCount: nonZero(me.summaryCount) ?? summary?.summaryInvocations ?? 0,
    quizCount: nonZero(me.quizCount) ?? summary?.quizInvocations ?? 0,
    totalRecordingSec: summary?.totalRecordingSec ?? 0,
  };
}

export function applyAccountToDependentStores(user: User | null): void {
  try {
    const accountId = user?.accountId ?? null;
    meetingSpaceStore.getState().setCurrentAccount(accountId);
    useSessionStore.getState().setCurrentAccount(accountId);
    if (accountId !== null) {
      meetingSpaceStore
        .getState()
        .syncLibrary()
        .catch((e) => console.warn('[AuthStore] syncLibrary failed after account change:', e));
    }
  } catch (e) {
    console.warn('[AuthStore] applyAccountToDependentStores failed:', e);
  }
}

// Every sign-in or sign-out starts a new epoch; an account record fetched for an
// earlier epoch is dropped when it arrives.
let epoch = 0;

export const useAuthStore = create<AuthState>((set, get) => {
  const signIn = async (command: 'sign_in_google' | 'sign_in_apple' | 'sign_in_line') => {
    const my = ++epoch;
    set({ isLoading: true, error: null, isBootstrapDone: false, needsOnboarding: false });
    let reply: UserInfo;
    try {
      reply = await invoke(command);
    } catch (e) {
      if (my === epoch) set({ error: String(e), isLoading: false });
      return;
    }
    if (my !== epoch) return;
    const user = { ...reply };
    set({ isAuthenticated: true, user, isLoading: false });
    void fetchFullUser(user).then((full) => {
      if (my !== epoch) return;
      set({ user: full, isBootstrapDone: true, needsOnboarding: needsOnboardingFor(full) });
      applyAccountToDependentStores(full);
    });
  };

  return {
    isAuthenticated: false,
    user: null,
    isLoading: true,
    isBootstrapDone: false,
    needsOnboarding: false,
    error: null,
    signInWithGoogle: () => signIn('sign_in_google'),
    signInWithApple: () => signIn('sign_in_apple'),
    signInWithLine: () => signIn('sign_in_line'),
    signOut: async () => {
      ++epoch;
      try {
        await invoke('sign_out');
      } catch {
        /* ignored */
      }
      set({ isAuthenticated: false, user: null, error: null, needsOnboarding: false });
      try {
        useUIStore.getState().clearSelectedSession();
      } catch {
        /* ignored */
      }
      applyAccountToDependentStores(null);
    },
    checkAuth: async () => {
      const my = ++epoch;
      set({ isBootstrapDone: false, needsOnboarding: false });
      let reply: AuthStatus | null = null;
      try {
        reply = await invoke('get_auth_state');
      } catch {
        reply = null;
      }
      if (my !== epoch) return;
      if (reply?.isAuthenticated && reply.user) {
        const user: User = { ...reply.user };
        set({ isAuthenticated: true, user, isLoading: false });
        const full = await fetchFullUser(user);
        if (my !== epoch) return;
        set({ user: full, isBootstrapDone: true, needsOnboarding: needsOnboardingFor(full) });
        applyAccountToDependentStores(full);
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
        const [me, summary] = await Promise.all([
          apiClient.get<User | null>(apiRoutes.users.me),
          getUsageSummary().catch(() => null),
        ]);
        const d = me.data;
        if (!d || typeof d !== 'object') return;
        if (my !== epoch || get().user !== old) return;
        const next: User = {
          ...old,
          ...d,
          displayName: d.displayName ?? old.displayName,
          email: d.email ?? old.email,
          photoUrl: d.photoUrl ?? old.photoUrl,
          sessionCount: nonZero(d.sessionCount) ?? nonZero(summary?.sessionCount) ?? old.sessionCount,
          summaryCount: nonZero(d.summaryCount) ?? nonZero(summary?.summaryInvocations) ?? old.summaryCount,
          quizCount: nonZero(d.quizCount) ?? nonZero(summary?.quizInvocations) ?? old.quizCount,
          totalRecordingSec: summary?.totalRecordingSec ?? old.totalRecordingSec,
        };
        set({ user: next });
        if ((old.accountId ?? null) !== (next.accountId ?? null)) applyAccountToDependentStores(next);
      } catch (e) {
        console.warn('[AuthStore] refreshUser failed:', e);
      }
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

// Reads are keyed by the signed-in account: a sign-out or another account drops the replies of the last.
setReadAccount(accountOf(useAuthStore.getState().user));
useAuthStore.subscribe((s) => setReadAccount(accountOf(s.user)));
