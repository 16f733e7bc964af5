import { beforeEach, describe, expect, it, vi } from 'vitest';
import { listenStopBeforeExit } from '../../../src/features/recording/control';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useAuthStore } from '../../../src/stores/authStore';
import { useFakeTime } from '../harness';
import { recordingShell, resetStores } from './fixture';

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
