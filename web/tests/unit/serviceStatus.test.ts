import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { affectedLabel, noticeIdentity, recoveryShort, recoveryText } from '../../src/lib/serviceStatus';
import { normalizeServiceStatus } from '../../src/api/normalize/status';
import { useSystemStatusStore } from '../../src/stores/systemStatusStore';
import { installFakeShell } from './harness';

describe('normalizeServiceStatus', () => {
  it.each([
    [{}, { mode: 'normal' }],
    [{ maintenance: true }, { mode: 'degraded' }],
    [{ status: 'maintenance' }, { mode: 'degraded' }],
    [{ mode: 'maintenance', maintenance: true }, { mode: 'maintenance' }],
    [{ mode: 'notice', title: 'a', maintenanceTitle: 'b', message: 'm', maintenanceMessage: 'n' }, { mode: 'notice', title: 'b', message: 'n' }],
    [{ mode: 'notice', etaMinutes: 5, endsAt: 'x', affected: ['sync', 3], cta: { label: 'L', url: 'https://e' } },
      { mode: 'notice', etaMinutes: 5, endsAt: 'x', affected: ['sync'], cta: { label: 'L', url: 'https://e' } }],
    [null, { mode: 'normal' }],
  ])('%j → %j', (reply, expected) => {
    expect(normalizeServiceStatus(reply)).toEqual(expected);
  });
});

describe('recovery texts', () => {
  const now = new Date(2026, 4, 10, 14, 0);
  it.each([
    [{ etaMinutes: 45 }, '45分', '約45分後に復旧予定'],
    [{ etaMinutes: 90 }, '1時間30分', '約1時間30分後に復旧予定'],
    [{ etaMinutes: 120 }, '2時間', '約2時間後に復旧予定'],
    [{ etaMinutes: 0, endsAt: new Date(2026, 4, 10, 9, 5).toISOString() }, '本日 9:05 頃', '本日 9:05 頃に復旧予定'],
    [{ endsAt: new Date(2026, 4, 11, 18, 30).toISOString() }, '明日 18:30 頃', '明日 18:30 頃に復旧予定'],
    [{ endsAt: new Date(2026, 5, 2, 7, 0).toISOString() }, '6月2日 7:00 頃', '6月2日 7:00 頃に復旧予定'],
    [{ endsAt: 'not a date' }, null, null],
    [{}, null, null],
  ])('%j', (s, short, sentence) => {
    expect(recoveryShort(s, now)).toBe(short);
    expect(recoveryText(s, now)).toBe(sentence);
  });

  it('labels affected features, unknown keys unchanged', () => {
    expect(affectedLabel('cloud_stt')).toBe('クラウド文字起こし');
    expect(affectedLabel('youtubeImport')).toBe('YouTubeインポート');
    expect(affectedLabel('newThing')).toBe('newThing');
  });
});

describe('status store', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useSystemStatusStore.setState({ status: null, dismissedNotice: null });
  });
  afterEach(() => {
    useSystemStatusStore.getState().stopPolling();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('falls back to the public document when the backend read fails, and keeps the last status otherwise', async () => {
    installFakeShell({ 'GET /system/status': () => { throw 'Network error: down'; } });
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ mode: 'notice', title: 'T' }), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await useSystemStatusStore.getState().fetchStatus();
    expect(useSystemStatusStore.getState().status).toEqual({ mode: 'notice', title: 'T' });
    fetchMock.mockImplementation(async () => new Response('no', { status: 500 }));
    await useSystemStatusStore.getState().fetchStatus();
    expect(useSystemStatusStore.getState().status).toEqual({ mode: 'notice', title: 'T' });
  });

  it('a genuine {"status":"ok"} of the backend is a normal status: a maintenance screen goes', async () => {
    useSystemStatusStore.setState({ status: { mode: 'maintenance' } });
    installFakeShell({ 'GET /system/status': () => ({ status: 'ok' }) });
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ mode: 'maintenance' }), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await useSystemStatusStore.getState().fetchStatus();
    expect(useSystemStatusStore.getState().status).toEqual({ mode: 'normal' });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('gives up on a backend read after 5 seconds and asks the public document', async () => {
    installFakeShell({ 'GET /system/status': () => new Promise(() => undefined) });
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ mode: 'maintenance' }), { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    const p = useSystemStatusStore.getState().fetchStatus();
    await vi.advanceTimersByTimeAsync(5000);
    await p;
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(useSystemStatusStore.getState().status?.mode).toBe('maintenance');
  });

  it('a dismissed notice comes back when its message changes', async () => {
    let message = 'a';
    installFakeShell({ 'GET /system/status': () => ({ mode: 'notice', message }) });
    await useSystemStatusStore.getState().fetchStatus();
    useSystemStatusStore.getState().dismissNotice();
    expect(useSystemStatusStore.getState().dismissedNotice).toBe('notice--a');
    const hidden = () => useSystemStatusStore.getState().dismissedNotice === noticeIdentity(useSystemStatusStore.getState().status!);
    await useSystemStatusStore.getState().fetchStatus();
    expect(hidden()).toBe(true);
    message = 'b';
    await useSystemStatusStore.getState().fetchStatus();
    expect(hidden()).toBe(false);
  });

  it('drops a read that finishes after polling stopped', async () => {
    let answer: (v: unknown) => void = () => undefined;
    installFakeShell({ 'GET /system/status': () => new Promise((r) => (answer = r)) });
    useSystemStatusStore.getState().startPolling();
    useSystemStatusStore.getState().stopPolling();
    answer({ mode: 'maintenance' });
    await vi.advanceTimersByTimeAsync(0);
    expect(useSystemStatusStore.getState().status).toBeNull();
  });
});
