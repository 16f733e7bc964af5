import { vi } from 'vitest';
import { setClock } from '../../../src/lib/clock';
import { setRandom } from '../../../src/lib/random';

/**
 * Fake timers starting at `start`: timers, intervals and Date.now (and so the page's
 * clock) move only with `advance`, which also runs the promise callbacks due.
 */
export function useFakeTime(start: string | number = '2025-04-02T10:00:00+09:00') {
  vi.useFakeTimers({ now: typeof start === 'string' ? new Date(start) : start });
  // Testing Library (waitFor, and the wrapper around every user action) moves fake
  // timers only when they are Jest's; it finds Vitest's under that name.
  (globalThis as { jest?: unknown }).jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };
  return {
    advance: (ms: number) => vi.advanceTimersByTimeAsync(ms),
    /** Runs every timer that is due now, without moving the clock. */
    flush: () => vi.advanceTimersByTimeAsync(0),
  };
}

/** The page's clock stands at `ms` (or moves when the returned setter is called). */
export function fixClock(ms: number | string) {
  let now = typeof ms === 'string' ? new Date(ms).getTime() : ms;
  setClock(() => now);
  return (next: number | string) => {
    now = typeof next === 'string' ? new Date(next).getTime() : next;
  };
}

/** A repeatable random source (mulberry32) for the page. */
export function seedRandom(seed = 1) {
  let a = seed >>> 0;
  setRandom(() => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  });
}

/** Local time is that of the IANA zone `tz` until the test ends (dates read as local dates). */
export function useTimeZone(tz: string) {
  vi.stubEnv('TZ', tz);
}

/** Lets pending promise callbacks run (real timers). */
export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
