import { beforeEach, describe, expect, it, vi } from 'vitest';
import { syncCachedAudio, waitForUploadOutcome, ORIGINS_KEY } from '../../../src/features/recording/audioSync';
import { useAuthStore } from '../../../src/stores/authStore';
import { flush, installFakeShell, useFakeTime, type ApiHandler } from '../harness';
import { resetStores } from './fixture';

const missing = () => Promise.reject('404: {"error":"not found"}');
const noAudio = () => ({ audioUrl: null });

/** A cache holding `ids`; the upload reports what `outcome` says for each id (nothing when absent). */
function cacheShell(ids: string[], api: Record<string, ApiHandler>, outcome: Record<string, 'complete' | 'failed' | 'refused'> = {}) {
  const shell = installFakeShell(api);
  shell
    .handle('list_cached_sessions', () => ids)
    .handle('evict_cached_audio', () => true)
    .handle('start_background_upload', ({ sessionId }) => {
      const o = outcome[sessionId];
      if (o === 'refused') throw 'Not authenticated';
      // Reported before the command has even answered.
      if (o === 'complete') shell.fire('audio-upload-complete', { sessionId });
      if (o === 'failed') shell.fire('audio-upload-failed', { sessionId, error: 'Upload failed' });
      return null;
    });
  return shell;
}

const did = (shell: ReturnType<typeof installFakeShell>) =>
  shell.calls.map((c) => (c.cmd.startsWith('api_') ? `${c.cmd.slice(4).toUpperCase()} ${String(c.args.path)}` : `${c.cmd} ${String(c.args.sessionId ?? '')}`.trim()));

const origins = (o: Record<string, { accountId: string; apiEnv: string }>) => localStorage.setItem(ORIGINS_KEY, JSON.stringify(o));

beforeEach(() => {
  resetStores();
  useAuthStore.setState({ user: { accountId: 'acct-1' } });
});

describe('syncCachedAudio', () => {
  it('skips what the server has, uploads the rest one by one, and keeps what it could not check', async () => {
    const shell = cacheShell(['on-server', 'lost', 'broken', 'fresh', 'bad-upload'], {
      'GET /sessions/on-server/audio': () => ({ audioUrl: 'https://media/on-server' }),
      'GET /sessions/lost/audio': missing,
      'GET /sessions/lost': missing,
      'GET /sessions/broken/audio': noAudio,
      'GET /sessions/broken': () => Promise.reject('500: down'),
      'GET /sessions/fresh/audio': noAudio,
      'GET /sessions/fresh': () => ({ id: 'fresh' }),
      'GET /sessions/bad-upload/audio': noAudio,
      'GET /sessions/bad-upload': () => ({ id: 'bad-upload' }),
    }, { fresh: 'complete', 'bad-upload': 'failed' });
    origins({ lost: { accountId: 'acct-1', apiEnv: 'production' }, gone: { accountId: 'acct-1', apiEnv: 'production' } });
    await syncCachedAudio();
    expect(did(shell)).toEqual([
      'list_cached_sessions',
      'GET /sessions/on-server/audio?purpose=playback',
      'GET /sessions/lost/audio?purpose=playback', 'GET /sessions/lost', 'evict_cached_audio lost',
      'GET /sessions/broken/audio?purpose=playback', 'GET /sessions/broken',
      'GET /sessions/fresh/audio?purpose=playback', 'GET /sessions/fresh', 'start_background_upload fresh',
      'GET /sessions/bad-upload/audio?purpose=playback', 'GET /sessions/bad-upload', 'start_background_upload bad-upload',
    ]);
    expect(shell.listenerCount('audio-upload-complete') + shell.listenerCount('audio-upload-failed')).toBe(0);
    // The evicted file's origin and that of a file no longer cached are forgotten.
    expect(localStorage.getItem(ORIGINS_KEY)).toBe('{}');
  });

  it.each([
    ['another account', { accountId: 'acct-2', apiEnv: 'production' }],
    ['another environment', { accountId: 'acct-1', apiEnv: 'staging' }],
    ['no recorded origin', null],
  ])('a 404 keeps a file recorded under %s', async (_name, origin) => {
    const shell = cacheShell(['s1'], { 'GET /sessions/s1/audio': missing, 'GET /sessions/s1': missing });
    if (origin) origins({ s1: origin });
    await syncCachedAudio();
    expect(did(shell)).not.toContain('evict_cached_audio s1');
    expect(did(shell)).not.toContain('start_background_upload s1');
  });

  it('asks nothing about a recording noted as another account\'s, so its wait for that account holds no later upload', async () => {
    // The native side knows no owner of these files; the page noted "theirs" as acct-2's.
    const shell = cacheShell(['theirs', 'mine'], { 'GET /sessions/mine/audio': noAudio, 'GET /sessions/mine': () => ({ id: 'mine' }) }, { mine: 'complete' });
    origins({ theirs: { accountId: 'acct-2', apiEnv: 'production' }, gone: { accountId: 'acct-2', apiEnv: 'production' } });
    await syncCachedAudio();
    expect(did(shell)).toEqual(['list_cached_sessions', 'GET /sessions/mine/audio?purpose=playback', 'GET /sessions/mine', 'start_background_upload mine']);
    // Another account's origins stay for its own sign-in.
    expect(Object.keys(JSON.parse(localStorage.getItem(ORIGINS_KEY)!)).sort()).toEqual(['gone', 'theirs']);
  });

  it('an unreachable backend leaves every file in the cache', async () => {
    const down = () => Promise.reject('Request failed: Couldn\'t connect to server');
    const shell = cacheShell(['a', 'b'], { 'GET /sessions/a/audio': down, 'GET /sessions/a': down, 'GET /sessions/b/audio': down, 'GET /sessions/b': down });
    await syncCachedAudio();
    expect(did(shell).filter((c) => !c.startsWith('GET'))).toEqual(['list_cached_sessions']);
  });

  it('a refused upload drops its wait and goes on', async () => {
    const ok = { 'GET /sessions/a/audio': noAudio, 'GET /sessions/a': () => ({}), 'GET /sessions/b/audio': noAudio, 'GET /sessions/b': () => ({}) };
    const shell = cacheShell(['a', 'b'], ok, { a: 'refused', b: 'complete' });
    await syncCachedAudio();
    expect(did(shell).filter((c) => c.startsWith('start'))).toEqual(['start_background_upload a', 'start_background_upload b']);
    expect(shell.listenerCount('audio-upload-complete')).toBe(0);
  });

  it('an upload that never reports is waited for 300 s, then the next one goes', async () => {
    useFakeTime();
    const ok = { 'GET /sessions/a/audio': noAudio, 'GET /sessions/a': () => ({}), 'GET /sessions/b/audio': noAudio, 'GET /sessions/b': () => ({}) };
    const shell = cacheShell(['a', 'b'], ok, { b: 'complete' });
    const run = syncCachedAudio();
    await vi.advanceTimersByTimeAsync(299_999);
    expect(did(shell).at(-1)).toBe('start_background_upload a');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(did(shell).at(-1)).toBe('start_background_upload b');
  });

  it('a trigger during a run does nothing', async () => {
    let release: () => void = () => undefined;
    const held = new Promise((r) => (release = () => r({ audioUrl: 'x' })));
    const shell = cacheShell(['a'], { 'GET /sessions/a/audio': () => held });
    const first = syncCachedAudio();
    await flush();
    await syncCachedAudio();
    release();
    await first;
    expect(did(shell).filter((c) => c === 'list_cached_sessions')).toHaveLength(1);
    await syncCachedAudio();
    expect(did(shell).filter((c) => c === 'list_cached_sessions')).toHaveLength(2);
  });
});

describe('waitForUploadOutcome', () => {
  it('is decided by the first event of its own session; later events change nothing', async () => {
    const shell = installFakeShell();
    const wait = await waitForUploadOutcome('s1');
    shell.fire('audio-upload-complete', { sessionId: 'other' });
    shell.fire('audio-upload-failed', { sessionId: 's1' });
    shell.fire('audio-upload-complete', { sessionId: 's1' });
    expect(await wait.outcome).toBe('failed');
    expect(shell.listenerCount('audio-upload-complete') + shell.listenerCount('audio-upload-failed')).toBe(0);
  });
});
