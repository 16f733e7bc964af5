import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isDrainSignal } from '../../src/api/drain';
import { apiErrorFromFailure } from '../../src/api/errors';
import { apiClient } from '../../src/api';
import { useAppConfigStore } from '../../src/stores/appConfigStore';
import { apiCalls, installFakeShell } from './harness';

describe('isDrainSignal', () => {
  it.each([
    ['503: server DRAIN in progress', true],
    ['423: drain', true],
    ['409: {"error":"draining"}', true],
    ['409: conflict', false],
    ['500: drain', false],
    ['Network error: drain', false],
  ])('%j → %s', (text, expected) => {
    expect(isDrainSignal(apiErrorFromFailure(text))).toBe(expected);
  });
});

describe('drain mode', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useAppConfigStore.getState().stopPolling();
    useAppConfigStore.setState({ drainMode: false, config: null, forceUpdateRequired: false });
  });
  afterEach(() => {
    useAppConfigStore.getState().stopPolling();
    vi.useRealTimers();
  });

  it('a failed call with a drain signal still rejects and re-reads the configuration 60 s later', async () => {
    const fake = installFakeShell({
      'GET /system/config': () => ({ featureFlags: {} }),
      'POST /sessions': () => { throw '409: DRAIN'; },
    });
    const err = await apiClient.post('/sessions', { title: 't' }).catch((e) => e);
    expect(err.response.status).toBe(409);
    expect(useAppConfigStore.getState().drainMode).toBe(true);
    expect(useAppConfigStore.getState().drainRetryDelaySec).toBe(60);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(apiCalls(fake)).not.toContain('GET /system/config?platform=desktop');
    await vi.advanceTimersByTimeAsync(1);
    expect(useAppConfigStore.getState().drainMode).toBe(false);
    expect(apiCalls(fake).filter((c) => c === 'GET /system/config?platform=desktop')).toHaveLength(1);
  });

  it('two signals ten seconds apart re-read twice, sixty seconds after each', async () => {
    const fake = installFakeShell({
      'GET /system/config': () => ({}),
      'GET /users/me': () => { throw '503: drain'; },
    });
    const reads = () => apiCalls(fake).filter((c) => c.startsWith('GET /system/config')).length;
    await apiClient.get('/users/me').catch(() => undefined);
    await vi.advanceTimersByTimeAsync(10_000);
    await apiClient.get('/users/me').catch(() => undefined);
    await vi.advanceTimersByTimeAsync(50_000);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads()).toBe(2);
  });
});
