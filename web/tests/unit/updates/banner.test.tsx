import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateProgress } from '../../../src/bridge';
import { UpdateBanner } from '../../../src/features/updates/UpdateBanner';
import { fireEvent } from '@testing-library/react';
import { act, installFakeShell, renderUi, screen, useFakeTime, type FakeShell } from '../harness';

type Offer = { version: string; body?: string | null; handle: number } | null;

/** A shell whose updater answers `next.offer` to each check and plays `next.install` on install. */
function updaterShell() {
  const next: {
    offer: Offer | Error;
    install: (channel: string, shell: FakeShell) => Promise<void>;
  } = { offer: null, install: async () => undefined };
  const shell = installFakeShell();
  shell
    .handleShell('updater.check', () => {
      if (next.offer instanceof Error) throw next.offer.message;
      return next.offer;
    })
    .handleShell('updater.downloadAndInstall', (args) => next.install(String(args.channel), shell))
    .handleShell('process.relaunch', () => new Promise(() => undefined));
  const checks = () => shell.shellCalls.filter((c) => c.op === 'updater.check').length;
  return { shell, next, checks };
}

const offer = (version: string, handle = 1): Offer => ({ version, body: 'バグ修正', handle });

// Progress messages on the call's channel; after each, the texts on screen go to `seen`.
function play(messages: UpdateProgress[], end: () => Promise<void> = async () => undefined) {
  const seen: string[][] = [];
  let done!: () => void;
  const played = new Promise<void>((r) => (done = r));
  const install = async (channel: string, shell: FakeShell) => {
    for (const m of messages) {
      await act(async () => shell.deliver(channel, m));
      seen.push(statusTexts());
    }
    done();
    await end();
  };
  return { seen, played, install };
}

// A press that starts an installation whose messages `play` then delivers one by one.
const press = (button: HTMLElement) => act(() => void fireEvent.click(button));

// A press of a button, with whatever it sets off run to its end.
const click = (button: HTMLElement) => act(async () => void fireEvent.click(button));

const statusTexts = () => screen.queryAllByRole('status').map((e) => e.textContent ?? '');

afterEach(() => vi.useRealTimers());

describe('UpdateBanner', () => {
  it('checks 3 s after mounting, every 30 minutes and on focus and online; unmounted, it stops', async () => {
    const time = useFakeTime();
    const { checks } = updaterShell();
    const { unmount } = renderUi(<UpdateBanner />);
    await act(() => time.advance(2_999));
    expect(checks()).toBe(0);
    await act(() => time.advance(1));
    expect(checks()).toBe(1);
    await act(() => time.advance(1_800_000));
    expect(checks()).toBe(2);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await act(async () => void window.dispatchEvent(new Event('online')));
    expect(checks()).toBe(4);
    unmount();
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await act(() => time.advance(3_600_000));
    expect(checks()).toBe(4);
  });

  it('dismissing 1.4.0 hides it for good; 1.4.1 shows a banner again', async () => {
    const time = useFakeTime();
    const { next } = updaterShell();
    next.offer = offer('1.4.0');
    renderUi(<UpdateBanner />);
    await act(() => time.advance(3_000));
    expect(screen.getByText('v1.4.0 が利用可能です')).toBeTruthy();
    expect(screen.getByText('バグ修正')).toBeTruthy();
    await click(screen.getByRole('button', { name: '後で' }));
    expect(screen.queryByTestId('update-banner')).toBeNull();
    expect(window.localStorage.getItem('tessaran.updater.dismissedVersion')).toBe('1.4.0');
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(screen.queryByTestId('update-banner')).toBeNull();
    next.offer = offer('1.4.1', 2);
    await act(() => time.advance(1_800_000));
    expect(screen.getByText('v1.4.1 が利用可能です')).toBeTruthy();
  });

  it('a failed check is a console warning and nothing else', async () => {
    const time = useFakeTime();
    const { next } = updaterShell();
    next.offer = new Error('Could not fetch the update manifest: 404 Not Found');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    renderUi(<UpdateBanner />);
    await act(() => time.advance(3_000));
    expect(warn).toHaveBeenCalledWith('[Updater] check failed:', 'Could not fetch the update manifest: 404 Not Found');
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });

  it('installs with the progress texts, then restarts; no check runs meanwhile', async () => {
    const time = useFakeTime();
    const { shell, next, checks } = updaterShell();
    next.offer = offer('1.4.0', 7);
    let finish!: () => void;
    const { seen, played, install: run } = play(
      [
        { event: 'Started', data: { contentLength: 2000 } },
        { event: 'Progress', data: { chunkLength: 500 } },
        { event: 'Progress', data: { chunkLength: 1500 } },
        { event: 'Finished' },
      ],
      () => new Promise<void>((r) => (finish = r)),
    );
    next.install = run;
    renderUi(<UpdateBanner />);
    await act(() => time.advance(3_000));
    press(screen.getByRole('button', { name: '今すぐ更新' }));
    await played;
    expect(seen).toEqual([['ダウンロード中... 0%'], ['ダウンロード中... 25%'], ['ダウンロード中... 100%'], ['インストール中...']]);
    expect((screen.getByRole('button', { name: '更新中...' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: '後で' })).toBeNull();
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(checks()).toBe(1);
    await act(async () => finish());
    expect(statusTexts()).toEqual(['再起動します...']);
    const install = shell.shellCalls.find((c) => c.op === 'updater.downloadAndInstall');
    expect(install?.args.handle).toBe(7);
    expect(shell.shellCalls.at(-1)?.op).toBe('process.relaunch');
  });

  it('without a length the text stays at ダウンロード中... until インストール中...', async () => {
    const time = useFakeTime();
    const { next } = updaterShell();
    next.offer = offer('1.4.0');
    const { seen, played, install } = play([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 9000 } }, { event: 'Finished' }]);
    next.install = install;
    renderUi(<UpdateBanner />);
    await act(() => time.advance(3_000));
    press(screen.getByRole('button', { name: '今すぐ更新' }));
    await played;
    expect(seen).toEqual([['ダウンロード中...'], ['ダウンロード中...'], ['インストール中...']]);
  });

  it('a failure shows its text and both buttons; the same offer keeps the text; a retry installs', async () => {
    const time = useFakeTime();
    const { shell, next } = updaterShell();
    next.offer = offer('1.4.0');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    next.install = async () => {
      throw 'The package signature does not verify with the update signing key';
    };
    renderUi(<UpdateBanner />);
    await act(() => time.advance(3_000));
    await click(screen.getByRole('button', { name: '今すぐ更新' }));
    const failed = '更新に失敗しました: The package signature does not verify with the update signing key';
    expect(statusTexts()).toEqual([failed]);
    expect(error).toHaveBeenCalledWith('[Updater] install failed:', 'The package signature does not verify with the update signing key');
    expect(screen.getByRole('button', { name: '後で' })).toBeTruthy();
    // A check of the same version leaves the banner and its text as they are.
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(statusTexts()).toEqual([failed]);
    next.install = async () => undefined;
    await click(screen.getByRole('button', { name: '今すぐ更新' }));
    expect(statusTexts()).toEqual(['再起動します...']);
    expect(shell.shellCalls.filter((c) => c.op === 'updater.downloadAndInstall')).toHaveLength(2);
    expect(shell.shellCalls.at(-1)?.op).toBe('process.relaunch');
  });
});
