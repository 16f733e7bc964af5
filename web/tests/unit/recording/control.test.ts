import { beforeEach, describe, expect, it, vi } from 'vitest';
import { listenStopBeforeExit, stopRecordingBeforeSignOut } from '../../../src/features/recording/control';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { quickRecord } from '../../../src/features/recording/start';
import { runBeforeSignOut, useAuthStore } from '../../../src/stores/authStore';
import { useFakeTime } from '../harness';
import { callLog, recordingShell, resetStores } from './fixture';

const ID = 'sess-exit';
const P = `/sessions/${ID}`;

beforeEach(() => {
  resetStores();
  useAuthStore.setState({ user: { accountId: 'acct-1' } });
});

describe('the stop before the program ends', () => {
  it('runs the normal stop: transcript, finalisation, then the recording into the cache', async () => {
    useFakeTime();
    const shell = recordingShell({ [`POST ${P}/transcript`]: () => ({ ok: true }), [`POST ${P}:finalize`]: () => ({ ok: true }) });
    const unlisten = listenStopBeforeExit();
    await vi.advanceTimersByTimeAsync(0);
    useRecordingStore.setState({ status: 'recording', sessionId: ID, mode: 'ondevice', liveTranscript: 'x'.repeat(40) });
    shell.fire('recording-stop-requested', null);
    await vi.runAllTimersAsync();
    expect(shell.calls.map((c) => (c.cmd.startsWith('api_') ? String(c.args.path) : c.cmd))).toEqual([
      'stop_recording', `${P}/transcript`, `${P}:finalize`, 'cache_audio', 'start_background_upload',
    ]);
    expect(useRecordingStore.getState().status).toBe('idle');

    // Once unsubscribed a request does nothing.
    unlisten();
    const before = shell.calls.length;
    useRecordingStore.setState({ status: 'recording' });
    shell.fire('recording-stop-requested', null);
    await vi.runAllTimersAsync();
    expect(shell.calls.length).toBe(before);
  });
});

describe('the stop before a sign-out', () => {
  it('a recording of the account signing out gets its normal stop under that account first', async () => {
    useFakeTime();
    const order: string[] = [];
    const shell = recordingShell({
      [`POST ${P}/transcript`]: () => ({ ok: true }),
      [`POST ${P}:finalize`]: () => ({ ok: true }),
    });
    shell.handle('sign_out', () => {
      order.push('sign_out');
      return null;
    });
    const remove = runBeforeSignOut(stopRecordingBeforeSignOut);
    useAuthStore.setState({ isAuthenticated: true });
    useRecordingStore.setState({ status: 'recording', sessionId: ID, mode: 'ondevice', liveTranscript: 'x'.repeat(40) });
    const out = useAuthStore.getState().signOut();
    await vi.runAllTimersAsync();
    await out;
    expect(shell.calls.map((c) => (c.cmd.startsWith('api_') ? String(c.args.path) : c.cmd))).toEqual([
      'stop_recording', `${P}/transcript`, `${P}:finalize`, 'cache_audio', 'start_background_upload', 'sign_out',
    ]);
    expect(useRecordingStore.getState().status).toBe('idle');
    expect(useAuthStore.getState().isAuthenticated).toBe(false);

    // Without a recording the sign-out goes on at once; once removed the stop is not run.
    remove();
    useRecordingStore.setState({ status: 'recording' });
    const before = shell.calls.length;
    await useAuthStore.getState().signOut();
    expect(shell.calls.slice(before).map((c) => c.cmd)).toEqual(['sign_out']);
  });

  it('a start under way is waited for, then stopped', async () => {
    useFakeTime();
    const shell = recordingShell({ [`POST ${P}:finalize`]: () => ({ ok: true }) });
    shell.handle('sign_out', () => null);
    const remove = runBeforeSignOut(stopRecordingBeforeSignOut);
    useRecordingStore.setState({ status: 'starting', sessionId: ID, mode: 'ondevice' });
    const out = useAuthStore.getState().signOut();
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.calls.map((c) => c.cmd)).not.toContain('sign_out');
    useRecordingStore.setState({ status: 'recording' });
    await vi.runAllTimersAsync();
    await out;
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.indexOf('stop_recording')).toBeGreaterThanOrEqual(0);
    expect(cmds.indexOf('stop_recording')).toBeLessThan(cmds.indexOf('sign_out'));
    remove();
  });

  it('a start still at its microphone check is waited for: it records under the account, then stops, then the sign-out', async () => {
    useFakeTime();
    let checked: (ok: boolean) => void = () => undefined;
    const shell = recordingShell({ 'POST /sessions/new-1:finalize': () => ({ ok: true }) });
    shell.handle('check_microphone_permission', () => new Promise<boolean>((r) => (checked = r)));
    shell.handle('sign_out', () => null);
    const remove = runBeforeSignOut(stopRecordingBeforeSignOut);
    useAuthStore.setState({ isAuthenticated: true });
    const started = quickRecord({ sessionMode: 'lecture' });
    const out = useAuthStore.getState().signOut();
    await vi.advanceTimersByTimeAsync(1000);
    expect(callLog(shell)).toEqual(['check_microphone_permission']);
    expect(useRecordingStore.getState().status).toBe('starting');
    checked(true);
    await vi.runAllTimersAsync();
    await Promise.all([started, out]);
    expect(callLog(shell)).toEqual([
      'check_microphone_permission', 'POST /sessions', 'start_recording',
      'stop_recording', 'POST /sessions/new-1:finalize', 'cache_audio', 'start_background_upload', 'sign_out',
    ]);
    expect(useRecordingStore.getState().status).toBe('idle');
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    remove();
  });
});
