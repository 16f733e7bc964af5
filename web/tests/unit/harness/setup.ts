// Runs around every unit test: nothing of one test reaches the next.
import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/react';
import { setBridge } from '../../../src/bridge';
import { setClock } from '../../../src/lib/clock';
import { setRandom } from '../../../src/lib/random';

afterEach(() => {
  cleanup();
  setBridge(null);
  setClock(null);
  setRandom(null);
  vi.useRealTimers();
  vi.unstubAllEnvs();
  delete (globalThis as { jest?: unknown }).jest;
  localStorage.clear();
});
