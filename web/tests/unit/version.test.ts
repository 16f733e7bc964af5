import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { compareVersions } from '../../src/lib/version';
import { useAppConfigStore } from '../../src/stores/appConfigStore';
import { installFakeShell } from './harness';

describe('compareVersions', () => {
  it.each([
    ['1.3.5', '1.4', -1],
    ['1.3.5', '1.3.5', 0],
    ['1.3.10', '1.3.9', 1],
    ['1.3', '1.3.0', 0],
    ['1.3', '1.3.1', -1],
    ['2', '1.99.99', 1],
    ['1.x', '1.0', null],
    ['1.3.5', '1.3.5-beta', null],
  ])('%s vs %s → %s', (a, b, r) => {
    expect(compareVersions(a, b)).toBe(r);
  });
});

describe('forced update', () => {
  beforeEach(() => useAppConfigStore.setState({ forceUpdateRequired: false, config: null }));
  afterEach(() => useAppConfigStore.getState().stopPolling());

  it.each([
    ['1.4', true],
    ['1.3.5', false],
    ['1.3.4', false],
    ['abc', false],
  ])('minimum %s against the running 1.3.5 → %s', async (min, forced) => {
    installFakeShell({ 'GET /system/config': () => ({ minDesktopVersion: min }) });
    await useAppConfigStore.getState().fetchConfig();
    expect(useAppConfigStore.getState().forceUpdateRequired).toBe(forced);
  });

  it('never returns to false, and a failed version query changes nothing', async () => {
    const fake = installFakeShell({ 'GET /system/config': () => ({ minDesktopVersion: '9.0' }) });
    await useAppConfigStore.getState().fetchConfig();
    expect(useAppConfigStore.getState().forceUpdateRequired).toBe(true);
    fake.handle('api_get', () => ({ status: 200, data: { minDesktopVersion: '1.0' } }));
    await useAppConfigStore.getState().fetchConfig();
    expect(useAppConfigStore.getState().forceUpdateRequired).toBe(true);

    useAppConfigStore.setState({ forceUpdateRequired: false });
    fake.handle('api_get', () => ({ status: 200, data: { minDesktopVersion: '9.0' } }));
    fake.handleShell('app.version', () => { throw 'Command app.version not allowed by ACL'; });
    await useAppConfigStore.getState().fetchConfig();
    expect(useAppConfigStore.getState().forceUpdateRequired).toBe(false);
    expect(useAppConfigStore.getState().config).toEqual({ minDesktopVersion: '9.0' });
  });
});
