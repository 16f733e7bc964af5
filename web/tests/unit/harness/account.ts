// Signing an account in for a test, and reading what the computer keeps for an account.
import { accountKey } from '../../../src/lib/accountStorage';
import { useAuthStore } from '../../../src/stores/authStore';

export const signInAs = (localId: string | null) =>
  useAuthStore.setState({ isAuthenticated: localId !== null, user: localId === null ? null : { localId } });

export const keptItem = (account: string, key: string) => localStorage.getItem(accountKey(account, key));
export const keepItem = (account: string, key: string, value: string) => localStorage.setItem(accountKey(account, key), value);
