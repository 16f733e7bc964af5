import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseApiEnvironment, switchApiEnvironment } from '../../src/api/environment';
import { API_ENVIRONMENTS } from '../../src/config';
import { installFakeShell } from './harness';
import { setBridge } from '../../src/bridge';

beforeEach(() => localStorage.clear());
afterEach(() => setBridge(null));

describe('chooseApiEnvironment', () => {
  it.each([
    [{ unlocked: '1', env: 'dev' }, 'dev', 'dev'],
    [{ unlocked: '1', env: 'local' }, 'local', 'local'],
    [{ unlocked: '1', env: 'staging' }, 'production', 'staging'],
    [{ unlocked: '0', env: 'dev' }, 'production', null],
    [{ unlocked: null, env: 'local' }, 'production', null],
    [{ unlocked: null, env: null }, 'production', null],
  ])('%j → %s (stored afterwards: %s)', (given, chosen, stored) => {
    if (given.unlocked !== null) localStorage.setItem('tessaran.dev.apiEnvUnlocked', given.unlocked);
    if (given.env !== null) localStorage.setItem('apiEnv', given.env);
    expect(chooseApiEnvironment()).toBe(chosen);
    expect(localStorage.getItem('apiEnv')).toBe(stored);
  });

  it('counts a storage failure as no value', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied'); });
    expect(chooseApiEnvironment()).toBe('production');
  });
});

describe('switchApiEnvironment', () => {
  it('stores the key, tells the proxy and reloads even when the proxy refuses the URL', async () => {
    const fake = installFakeShell();
    fake.handle('set_api_base_url', () => { throw 'Unsupported scheme: ftp'; });
    const reload = vi.fn();
    await switchApiEnvironment('dev', reload);
    expect(localStorage.getItem('apiEnv')).toBe('dev');
    expect(fake.calls).toContainEqual({ cmd: 'set_api_base_url', args: { url: API_ENVIRONMENTS.dev } });
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('production removes the stored key and resets the proxy to its default', async () => {
    localStorage.setItem('apiEnv', 'dev');
    const fake = installFakeShell();
    const reload = vi.fn();
    await switchApiEnvironment('production', reload);
    expect(localStorage.getItem('apiEnv')).toBeNull();
    expect(fake.calls).toContainEqual({ cmd: 'set_api_base_url', args: { url: null } });
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
