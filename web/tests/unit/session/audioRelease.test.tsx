import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionAudioPlayer } from '../../../src/features/session/components/SessionAudioPlayer';
import { renderUi, screen, waitFor } from '../harness';
import { detailShell, resetDetailStores, SESSION } from './backend';

const URLS: Record<string, string> = { s1: 'http://127.0.0.1:9/s1.wav', s2: 'http://127.0.0.1:9/s2.wav' };

describe('the player lets go of its recording', () => {
  beforeEach(resetDetailStores);

  it.each([
    ['the user leaves the session', 'leave'],
    ['another session opens in its place', 'switch'],
  ] as const)('when %s', async (_, how) => {
    detailShell(SESSION, {
      'GET /sessions/s1/audio': () => ({ audioUrl: URLS.s1 }),
      'GET /sessions/s2/audio': () => ({ audioUrl: URLS.s2 }),
    });
    const loads: string[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(function (this: HTMLMediaElement) {
      loads.push(this.getAttribute('src') ?? '');
    });
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause');
    const { rerender, unmount } = renderUi(<SessionAudioPlayer sessionId="s1" durationSec={20} />);
    await screen.findByText('音声準備完了');
    const first = document.querySelector('audio')!;
    expect(first.getAttribute('src')).toBe(URLS.s1);

    if (how === 'leave') unmount();
    else {
      rerender(<SessionAudioPlayer sessionId="s2" durationSec={20} />);
      await waitFor(() => expect(document.querySelector('audio')?.getAttribute('src')).toBe(URLS.s2));
    }
    // Paused, emptied and reloaded: the media pipeline ends now, not at a later collection.
    expect(pause).toHaveBeenCalled();
    expect(first.hasAttribute('src')).toBe(false);
    expect(loads).toEqual(['']);
    if (how === 'switch') expect(document.querySelector('audio')).not.toBe(first);
  });
});
