import { describe, expect, it, vi } from 'vitest';
import { ApiClient, buildPath } from '../../src/api/client';
import { failureReason, statusFromFailureText } from '../../src/api/errors';
import { createFakeShell, installFakeShell, respond } from './harness';
import { setBridge, type ProxyReply } from '../../src/bridge';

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
  function client(reply: (cmd: string, args: Record<string, unknown>) => ProxyReply | Promise<ProxyReply>) {
    const shell = createFakeShell();
    for (const c of ['api_get', 'api_post', 'api_put', 'api_patch', 'api_delete'] as const) shell.handle(c, (a) => reply(c, a as never));
    setBridge(shell.window());
    return { shell, api: new ApiClient('http://127.0.0.1:8000') };
  }
  const ok = (data: unknown): ProxyReply => ({ status: 200, data });
  const json = { 'Content-Type': 'application/json' };

  it('maps methods to proxy commands with path, headers and body', async () => {
    const { shell, api } = client(() => ok({ ok: 1 }));
    await api.get('/a', { params: { x: 1 }, headers: { 'X-Idempotency-Key': 'k' } });
    await api.post('/b');
    await api.put('/c', '{"n":1}');
    await api.patch('/d', 'not json', { headers: { 'Content-Type': 'text/plain' } });
    await api.delete('/e');
    await api.request({ method: 'OPTIONS', url: '/f', data: { z: 1 } });
    const w = { withStatus: true, headers: json };
    expect(shell.calls.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'api_get', args: { ...w, path: '/a?x=1', headers: { ...json, 'X-Idempotency-Key': 'k' } } },
      { cmd: 'api_post', args: { ...w, path: '/b', body: {} } },
      { cmd: 'api_put', args: { ...w, path: '/c', body: { n: 1 } } },
      { cmd: 'api_patch', args: { ...w, path: '/d', body: 'not json', headers: { 'Content-Type': 'text/plain' } } },
      { cmd: 'api_delete', args: { ...w, path: '/e' } },
      { cmd: 'api_post', args: { ...w, path: '/f', body: { z: 1 } } },
    ]);
  });

  it.each([
    [200, 'OK'],
    [201, 'Created'],
    [204, 'No Content'],
    [207, ''],
  ])('resolves with the status the backend answered (%i)', async (status, statusText) => {
    installFakeShell({ 'POST /sessions': () => respond(status, { id: 's1' }) });
    const api = new ApiClient('');
    await expect(api.post('/sessions', {})).resolves.toEqual({ data: { id: 's1' }, status, statusText, headers: {} });
  });

  it('a reply without a status is a failure, not a success', async () => {
    const { api } = client(() => ({ id: 's1' }) as unknown as ProxyReply);
    const err = await api.get('/sessions/s1').catch((e) => e);
    expect(err.response.status).toBe(500);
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

  it('waits for a call as long as the proxy does, and a moment more; then it had no answer', async () => {
    vi.useFakeTimers();
    const never = () => new Promise<ProxyReply>(() => undefined);
    for (const [method, path, bound] of [['get', '/sessions', 32_000], ['post', '/users/bootstrap', 32_000], ['post', '/v1/chat/candidates', 122_000], ['post', '/imports/youtube', 122_000]] as const) {
      const { api } = client(never);
      const p = (method === 'get' ? api.get(path) : api.post(path, {})).catch((e) => e);
      let settled = false;
      void p.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(bound - 1);
      expect(settled, `${method} ${path} before its bound`).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(failureReason(await p)).toBe('サーバーから応答がありませんでした。しばらくしてから再試行してください。');
    }
  });

  it('enforces a time-out given by the caller and drops the late reply', async () => {
    vi.useFakeTimers();
    const { api } = client(() => new Promise((r) => setTimeout(() => r(ok({ late: true })), 20_000)));
    const p = api.get('/system/status', { timeout: 5000 }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(5000);
    const err = await p;
    expect(err.message).toBe('timeout of 5000ms exceeded');
    expect(err.code).toBe('ECONNABORTED');
  });
});
