import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LevelOrb } from '../../../src/features/overlay/components/LevelOrb';
import { act, installFakeShell, renderUi } from '../harness';

// A 2D context that takes every call; each paint starts with one clearRect.
function countingContext() {
  const paints = { count: 0 };
  const gradient = { addColorStop: () => undefined };
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get: (target, key) => {
      if (key in target) return target[key];
      if (key === 'clearRect') return () => void paints.count++;
      if (key === 'createRadialGradient') return () => gradient;
      return () => undefined;
    },
    set: (target, key, value) => ((target[key] = value), true),
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as never);
  return paints;
}

// The compositor's animations on the element: those running now.
function runningAnimations() {
  const running = new Set<object>();
  vi.spyOn(HTMLElement.prototype, 'animate').mockImplementation(() => {
    const a = { cancel: () => void running.delete(a) };
    running.add(a);
    return a as never;
  });
  return running;
}

describe('the level orb paints on a change of level, not every frame', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    // [what, dB of the event at 100 ms steps, most paints in the last 4 of 8 s, breathing]
    ['silence', () => -70, 0, true],
    ['a steady voice', () => -25, 0, false],
    ['a changing voice', (k: number) => -40 + 20 * Math.abs(Math.sin(k / 3)), 4 * 20, false],
  ] as const)('%s', async (_, db, most, breathing) => {
    const shell = installFakeShell({}, 'overlay');
    const paints = countingContext();
    const animations = runningAnimations();
    renderUi(<LevelOrb size={80} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const feed = async (from: number, to: number) => {
      for (let k = from; k < to; k++) {
        act(() => shell.fire('audio-level-mic', { db: db(k), rms: 0, peak: 0 }));
        await act(() => vi.advanceTimersByTimeAsync(100));
      }
    };
    await feed(0, 40);
    expect(paints.count).toBeGreaterThan(0);
    const before = paints.count;
    await feed(40, 80);
    const late = paints.count - before;
    expect(late).toBeLessThanOrEqual(most);
    if (most > 0) expect(late).toBeGreaterThan(4 * 5);
    expect(animations.size).toBe(breathing ? 1 : 0);
  });
});
