import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recoverStaleRecording, startPresenceHeartbeat } from '../../src/shell/background';
import { useRecordingStore } from '../../src/stores/recordingStore';
import { useAppConfigStore } from '../../src/stores/appConfigStore';
import { apiCalls, installFakeShell } from './harness';
import type { CommandName } from '../../src/bridge';

beforeEach(() => {
  vi.useFakeTimers();
  useRecordingStore.getState().reset();
  useAppConfigStore.setState({ drainMode: false });
});
afterEach(() => {
  useAppConfigStore.getState().stopPolling();
  vi.useRealTimers();
});

describe('presence heartbeat', () => {
  it('beats at once and every minute, enters drain mode on drainMode true, and says goodbye on stop', async () => {
    const fake = installFakeShell({
      'POST /presence/heartbeat': () => ({ drainMode: true }),
      'DELETE /presence/heartbeat': () => null,
      'GET /system/config': () => ({}),
    });
    useRecordingStore.setState({ status: 'paused', sessionId: 's9' });
    const stop = startPresenceHeartbeat();
    await vi.advanceTimersByTimeAsync(0);
    expect(useAppConfigStore.getState().drainMode).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.calls.filter((c) => c.cmd === 'api_post').at(-1)?.args.body).toEqual({
      deviceId: 'desktop', sessionId: 's9', states: ['paused'], appVersion: '1.3.5', platform: 'desktop',
    });
    expect(apiCalls(fake).filter((c) => c === 'POST /presence/heartbeat')).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    const calls = apiCalls(fake).filter((c) => c.includes('/presence/'));
    expect(calls).toEqual(['POST /presence/heartbeat', 'POST /presence/heartbeat', 'DELETE /presence/heartbeat']);
  });
});

describe('recovery of a stale recording', () => {
  function native(over: Partial<Record<CommandName, () => unknown>> = {}) {
    const fake = installFakeShell({
      'POST /sessions/s1/transcript': () => ({}),
      'POST /sessions/s1:finalize': () => ({}),
    });
    fake.handle('get_recording_status', () => ({ isRecording: true, isPaused: false, sessionId: 's1' }));
    fake.handle('stop_recording', () => ({ micPath: '/r/s1_mic.wav', systemPath: null, mixedPath: '/r/s1_mix.wav' }));
    fake.handle('cache_audio', () => '/cache/s1.wav');
    fake.handle('start_background_upload', () => null);
    fake.handle('force_stop_recording', () => null);
    for (const [k, v] of Object.entries(over)) fake.handle(k as CommandName, v as never);
    return fake;
  }

  it('stops, salvages the transcript, caches the mixed file and starts the upload', async () => {
    const fake = native();
    useRecordingStore.setState({ liveTranscript: 'こんにちは、世界です' });
    const p = recoverStaleRecording();
    await vi.advanceTimersByTimeAsync(500);
    await p;
    expect(fake.calls.map((c) => `${c.cmd} ${c.args.path ?? ''}`.trim())).toEqual([
      'get_recording_status', 'stop_recording', 'api_post /sessions/s1/transcript', 'api_post /sessions/s1:finalize', 'cache_audio', 'start_background_upload',
    ]);
    expect(fake.calls.find((c) => c.cmd === 'cache_audio')?.args).toEqual({ sessionId: 's1', sourcePath: '/r/s1_mix.wav' });
    expect(fake.calls[2].args.body).toEqual({ transcriptText: 'こんにちは、世界です', source: 'device_sherpa', isFinal: true });
    expect(useRecordingStore.getState().status).toBe('idle');
  });

  it('does nothing while the store is already recording', async () => {
    const fake = native();
    useRecordingStore.setState({ status: 'recording' });
    await recoverStaleRecording();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_recording_status']);
    expect(useRecordingStore.getState().status).toBe('recording');
  });

  it('a failed stop counts as no paths: nothing is cached', async () => {
    const fake = native({ stop_recording: () => { throw 'Not recording'; } });
    const p = recoverStaleRecording();
    await vi.advanceTimersByTimeAsync(500);
    await p;
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_recording_status', 'stop_recording']);
    expect(useRecordingStore.getState().status).toBe('idle');
  });
});
