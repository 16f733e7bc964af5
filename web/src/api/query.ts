// The one way the page reads the backend. A read is pending, failed (with its reason)
// or has data; it ends at READ_BOUND_MS (bounds.ts) with a failure when no answer came; its reply
// is dropped once its screen is gone (the last observer left) or its account is no
// longer the signed-in one. Screens use `useRead` (on a TanStack Query client, keyed by
// the account); stores, which keep their own state, `fetchRead`.
import { useCallback, useSyncExternalStore } from 'react';
import { QueryClient, notifyManager, useQuery } from '@tanstack/react-query';
import { ReadTimeoutError, ReadDroppedError } from './errors';
import { READ_BOUND_MS } from './bounds';

export { READ_BOUND_MS };

// Screens hear of a settled read in the same turn of the event loop (not a timer later).
notifyManager.setScheduler(queueMicrotask);

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      // A read is tried whatever the browser thinks of the network: the proxy answers.
      networkMode: 'always',
      retry: false,
      refetchOnWindowFocus: false,
      refetchOnReconnect: false,
      staleTime: 0,
      gcTime: 0,
      structuralSharing: false,
    },
  },
});

// The account whose data the page shows; every read is keyed by it.
let account: string | null = null;
const accountListeners = new Set<() => void>();

/** Sets the signed-in account; the reads of any other account are dropped from now on. */
export function setReadAccount(id: string | null): void {
  if (id === account) return;
  account = id;
  queryClient.cancelQueries();
  queryClient.clear();
  for (const l of accountListeners) l();
}

export const readAccount = (): string | null => account;

function subscribeAccount(l: () => void) {
  accountListeners.add(l);
  return () => accountListeners.delete(l);
}

/** A read's key below the account: its route and arguments. */
export type ReadKey = readonly unknown[];

/** Fails when `p` has not settled within `ms`, or when `signal` aborts (the reply is then dropped). */
export function bounded<T>(p: Promise<T>, ms: number, signal?: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new ReadTimeoutError(ms)), ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new ReadDroppedError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    p.then(
      (v) => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

/** `read` within READ_BOUND_MS; a read that ran out of time is logged with its key. */
function boundedRead<T>(key: ReadKey, read: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  return bounded(read(), READ_BOUND_MS, signal).catch((e: unknown) => {
    if (e instanceof ReadTimeoutError) console.error(`[read] ${JSON.stringify(key)}:`, e.message);
    throw e;
  });
}

const fullKey = (acc: string | null, key: ReadKey) => ['account', acc, ...key] as const;

/**
 * A read outside a screen (a store's): the data, or the failure. A reply that arrives
 * after the account changed rejects with ReadDroppedError, which callers leave unapplied.
 */
export async function fetchRead<T>(key: ReadKey, read: () => Promise<T>): Promise<T> {
  const acc = account;
  const data = await boundedRead(key, read);
  if (acc !== account) throw new ReadDroppedError();
  return data;
}

export type ReadStatus = 'pending' | 'failed' | 'data';

export interface Read<T> {
  status: ReadStatus;
  /** The last data read: kept while a re-read runs or after it failed. */
  data: T | undefined;
  /** The failure of the last read (status "failed"). */
  error: unknown;
  /** A read is running (the first or a re-read). */
  fetching: boolean;
  /** Reads again; the failure stays shown until the answer comes. */
  retry: () => Promise<void>;
  /** How many reads have answered so far (data or failure). */
  answered: number;
}

export interface ReadOptions<T = unknown> {
  /** False: nothing is read (yet); the read stays pending. */
  enabled?: boolean;
  /**
   * Read again after this many ms (false: no more), given the last data and how many
   * reads have answered so far (data or failure): a record that is still being made.
   */
  rereadEvery?: (data: T | undefined, answered: number) => number | false;
}

const answeredOf = (state: { dataUpdateCount: number; errorUpdateCount: number } | undefined) => (state ? state.dataUpdateCount + state.errorUpdateCount : 0);

/** A read for a screen; `key` names what is read (the route and its arguments). */
export function useRead<T>(key: ReadKey, read: () => Promise<T>, options: ReadOptions<T> = {}): Read<T> {
  const { rereadEvery } = options;
  const acc = useSyncExternalStore(subscribeAccount, readAccount, readAccount);
  const q = useQuery<T>(
    {
      queryKey: fullKey(acc, key),
      queryFn: ({ signal }) => boundedRead(key, read, signal),
      enabled: options.enabled ?? true,
      refetchInterval: rereadEvery ? (query) => rereadEvery(query.state.data, answeredOf(query.state)) : false,
    },
    queryClient,
  );
  const { refetch } = q;
  const retry = useCallback(() => refetch().then(() => undefined), [refetch]);
  const status: ReadStatus = q.isError ? 'failed' : q.isSuccess ? 'data' : 'pending';
  return { status, data: q.data, error: q.error, fetching: q.isFetching, retry, answered: answeredOf(queryClient.getQueryState(fullKey(acc, key))) };
}

/** Everything read before is read anew where it is shown (after a change that affects many reads). */
export function rereadAll(key?: ReadKey): Promise<void> {
  return queryClient.invalidateQueries(key ? { queryKey: fullKey(account, key) } : undefined);
}
