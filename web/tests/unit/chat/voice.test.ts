import { describe, expect, it, vi } from 'vitest';
import { LIVE_INTERVAL_MS, VoiceInput, type OpenCapture, type VoiceStatus } from '../../../src/features/chat/hooks/useVoiceInput';
import { installFakeShell, useFakeTime } from '../harness';

/** A capture the test feeds: `push(n)` delivers a block of n samples (value i of each block = i). */
function fakeCapture(rate: number) {
  let onBlock: ((b: Float32Array) => void) | null = null;
  const stopped = vi.fn(async () => undefined);
  const open: OpenCapture = async (fn) => {
    onBlock = fn;
    return { rate, stop: stopped };
  };
  const push = (n: number) => onBlock!(Float32Array.from({ length: n }, (_, i) => i));
  return { open, push, stopped };
}

function voice(rate: number, reply: (samples: number[]) => string | Promise<string>) {
  const shell = installFakeShell();
  const passes: number[][] = [];
  shell.handle('check_microphone_permission', () => true);
  shell.handle('quick_transcribe', (a) => {
    passes.push(a.samples);
    return reply(a.samples);
  });
  const capture = fakeCapture(rate);
  const statuses: VoiceStatus[] = [];
  const live: string[] = [];
  const finished: string[] = [];
  const input = new VoiceInput({ onStatus: (s) => statuses.push(s), onLive: (t) => live.push(t), onFinish: (t) => finished.push(t) }, capture.open);
  return { shell, passes, capture, statuses, live, finished, input };
}

describe('voice input', () => {
  it('passes everything so far every 2 s once there is half a second, and transcribes all at the stop', async () => {
    const time = useFakeTime();
    const v = voice(16000, (s) => ` ${s.length} samples `);
    await v.input.start();
    expect(v.statuses).toEqual(['recording']);
    v.capture.push(4096);
    await time.advance(LIVE_INTERVAL_MS);
    expect(v.passes).toEqual([]); // 4,096 samples: under half a second
    v.capture.push(4096);
    await time.advance(LIVE_INTERVAL_MS);
    expect(v.passes.map((p) => p.length)).toEqual([8192]);
    expect(v.live).toEqual(['8192 samples']);
    v.capture.push(4096);
    await v.input.stop();
    expect(v.capture.stopped).toHaveBeenCalledTimes(1);
    expect(v.passes.map((p) => p.length)).toEqual([8192, 12288]);
    expect(v.passes[1].slice(4094, 4098)).toEqual([4094, 4095, 0, 1]);
    expect(v.finished).toEqual(['12288 samples']);
    expect(v.statuses).toEqual(['recording', 'transcribing', 'idle']);
    await time.advance(LIVE_INTERVAL_MS * 3);
    expect(v.passes).toHaveLength(2);
  });

  it('under 8,000 samples gives no live text but is still transcribed at the stop; 48 kHz is reduced to 16 kHz', async () => {
    const time = useFakeTime();
    const v = voice(48000, () => 'みじかい');
    await v.input.start();
    v.capture.push(4096);
    v.capture.push(4096);
    v.capture.push(4096); // 12,288 at 48 kHz: 4,096 at 16 kHz
    await time.advance(LIVE_INTERVAL_MS * 2);
    expect(v.live).toEqual([]);
    await v.input.stop();
    expect(v.passes).toHaveLength(1);
    expect(v.passes[0]).toHaveLength(4096);
    expect(v.passes[0].slice(0, 4)).toEqual([0, 3, 6, 9]);
    expect(v.passes[0][1366]).toBe(2); // index 4098 of the joined samples: the third block's third
    expect(v.finished).toEqual(['みじかい']);
  });

  it('passes do not overlap; a blank reply or a failure leaves the texts alone; nothing captured ends idle', async () => {
    const time = useFakeTime();
    let release: (t: string) => void = () => undefined;
    const replies: (() => Promise<string>)[] = [
      () => new Promise<string>((r) => (release = r)),
      () => Promise.reject('Model not loaded'),
      async () => '   ',
    ];
    const v = voice(16000, () => replies.shift()!());
    await v.input.start();
    v.capture.push(8000);
    await time.advance(LIVE_INTERVAL_MS * 3); // the first pass still runs: no second one
    expect(v.passes).toHaveLength(1);
    release('はじめ');
    await time.flush();
    expect(v.live).toEqual(['はじめ']);
    await time.advance(LIVE_INTERVAL_MS); // fails: ignored
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await v.input.stop(); // blank final text: no finish
    expect(v.finished).toEqual([]);
    expect(v.input.status).toBe('idle');

    await v.input.start();
    await v.input.stop();
    expect(v.statuses.slice(-2)).toEqual(['recording', 'idle']);
    expect(v.passes).toHaveLength(3);
    expect(error).not.toHaveBeenCalled();
  });

  it('a failed start logs and stays idle; a failed final pass logs and returns to idle', async () => {
    useFakeTime();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const v = voice(16000, () => Promise.reject('Failed to create offline stream'));
    const denied = new VoiceInput({ onStatus: (s) => v.statuses.push(s), onLive: () => undefined, onFinish: () => undefined }, () =>
      Promise.reject(new DOMException('Permission denied', 'NotAllowedError')),
    );
    await denied.start();
    expect(v.statuses).toEqual(['idle']);
    expect(error.mock.calls[0][0]).toBe('Voice input start failed:');

    await v.input.start();
    v.capture.push(100);
    await v.input.stop();
    expect(error.mock.calls[1]).toEqual(['quick_transcribe failed:', 'Failed to create offline stream']);
    expect(v.input.status).toBe('idle');
  });
});
