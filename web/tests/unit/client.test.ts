import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, buildPath } from '../../src/api/client';
import { statusFromFailureText } from '../../src/api/errors';
import { createFakeBridge } from '../../src/bridge/fake';
import { setBridge } from '../../src/bridge';

afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
});

describe('failure status', () => {
  it.each([
    ['404: {"error":"x"}', 404],
    ['503: DRAIN', 503],
    ['Network error: connection refused', 500],
    ['Not authenticated', 500],
    ['4040: too many digits', 500],
    ['404:no blank', 500],
    ['', 500],
  ])('%j gives %i', (text, status) => {
    expect(statusFromFailureText(text)).toBe(status);
  });
});

describe('buildPath', () => {
  it('appends params after "?" or "&" and leaves out null and undefined', () => {
    expect(buildPath('/sessions', '', { limit: 5, cursor: null, mode: undefined, q: 'a b' })).toBe('/sessions?limit=5&q=a+b');
    expect(buildPath('/sessions?sort=x', '', { limit: 1 })).toBe('/sessions?sort=x&limit=1');
    expect(buildPath('/x', '', { a: null })).toBe('/x');
  });
  it('strips the base URL', () => {
    expect(buildPath('http://127.0.0.1:8000/users/me', 'http://127.0.0.1:8000')).toBe('/users/me');
  });
});

describe('ApiClient', () => {
  function client(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
    const fake = createFakeBridge();
    for (const c of ['api_get', 'api_post', 'api_put', 'api_patch', 'api_delete']) fake.handle(c, (a) => reply(c, a));
    setBridge(fake);
    return { fake, api: new ApiClient('http://127.0.0.1:8000') };
  }

  it('maps methods to proxy commands with only path and body', async () => {
    const { fake, api } = client(() => ({ ok: 1 }));
    await api.get('/a', { params: { x: 1 }, headers: { 'X-Idempotency-Key': 'k' } });
    await api.post('/b');
    await api.put('/c', '{"n":1}');
    await api.patch('/d', 'not json');
    await api.delete('/e');
    await api.request({ method: 'OPTIONS', url: '/f', data: { z: 1 } });
    expect(fake.calls).toEqual([
      { cmd: 'api_get', args: { path: '/a?x=1' } },
      { cmd: 'api_post', args: { path: '/b', body: {} } },
      { cmd: 'api_put', args: { path: '/c', body: { n: 1 } } },
      { cmd: 'api_patch', args: { path: '/d', body: 'not json' } },
      { cmd: 'api_delete', args: { path: '/e' } },
      { cmd: 'api_post', args: { path: '/f', body: { z: 1 } } },
    ]);
  });

  it('resolves with the success shape', async () => {
    const { api } = client(() => ({ id: 's1' }));
    await expect(api.get('/sessions/s1')).resolves.toEqual({ data: { id: 's1' }, status: 200, statusText: 'OK', headers: {} });
  });

  it('rejects with the error shape carrying the whole failure text', async () => {
    const text = '409: {"error":"conflict"}';
    const { api } = client(() => { throw text; });
    const err = await api.post('/x', {}).catch((e) => e);
    expect(err.message).toBe(text);
    expect(err.code).toBe('ERR_BAD_RESPONSE');
    expect(err.response).toEqual({ status: 409, data: text, statusText: text, headers: {} });
  });

  it('lets every failure pass through the interceptors unchanged', async () => {
    const { api } = client(() => { throw 'Network error: down'; });
    const seen: number[] = [];
    api.onError((e) => { seen.push(e.response!.status); throw new Error('interceptor fault'); });
    const err = await api.get('/x').catch((e) => e);
    expect(seen).toEqual([500]);
    expect(err.response.status).toBe(500);
  });

  it('enforces a time-out given by the caller and drops the late reply', async () => {
    vi.useFakeTimers();
    const { api } = client(() => new Promise((r) => setTimeout(() => r({ late: true }), 20_000)));
    const p = api.get('/system/status', { timeout: 5000 }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(5000);
    const err = await p;
    expect(err.message).toBe('timeout of 5000ms exceeded');
    expect(err.code).toBe('ECONNABORTED');
  });
});
