import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { SessionAudioPlayer } from '../../../src/features/session/components/SessionAudioPlayer';
import { usePlaybackStore } from '../../../src/features/session/stores/playbackStore';
import { useAuthStore } from '../../../src/stores/authStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { fireEvent } from '@testing-library/react';
import { act, apiCalls, flush, renderUi, respond, screen, waitFor, within } from '../harness';
import { detailShell, eventCommands, resetDetailStores, SESSION } from './backend';

const made = { ...SESSION, title: '会議 4/2 10:00', suggestedTitle: '週次定例' };
const patches = (shell: ReturnType<typeof detailShell>) => shell.calls.filter((c) => c.cmd === 'api_patch').map((c) => c.args.body);

/** The detail, its tag requests held until the test answers each (true: the reply, false: a failure). */
async function heldTagRequests() {
  const sent: string[][] = [];
  const held: ((ok: boolean) => void)[] = [];
  detailShell(SESSION, {
    'PATCH /sessions/s1/tags': (_, body) => {
      const { tags } = body as { tags: string[] };
      sent.push(tags);
      return new Promise((resolve, reject) => held.push((ok) => (ok ? resolve({ ...SESSION, tags }) : reject('500: {"error":"busy"}'))));
    },
  });
  const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
  await screen.findByText('週次定例');
  const add = async (text: string) => {
    await user.click(screen.getByRole('button', { name: 'タグ' }));
    await user.type(screen.getByRole('textbox', { name: 'タグを追加' }), `${text}{Enter}`);
  };
  return { sent, held, user, add };
}

describe('loading the session', () => {
  beforeEach(resetDetailStores);

  it('gives a made-up title its suggestion once per run, however often the session opens', async () => {
    const shell = detailShell(made, { 'PATCH /sessions/s1': (_, body) => ({ ...made, ...(body as object) }) });
    const first = renderUi(<SessionDetailContainer sessionId="s1" />);
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('週次定例'));
    expect(patches(shell)).toEqual([{ title: '週次定例', titleEditedByUser: false, titleSource: 'llm_summary' }]);
    first.unmount();
    renderUi(<SessionDetailContainer sessionId="s1" />);
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('会議 4/2 10:00'));
    expect(patches(shell)).toHaveLength(1);
  });

  it('leaves a title the user edited, and tries a failed title again at the next load', async () => {
    const edited = detailShell({ ...made, titleEditedByUser: true });
    const one = renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('会議 4/2 10:00');
    expect(patches(edited)).toEqual([]);
    one.unmount();

    let fail = true;
    const shell = detailShell(made, { 'PATCH /sessions/s1': () => (fail ? Promise.reject('500: busy') : made) });
    const two = renderUi(<SessionDetailContainer sessionId="s1" />);
    await waitFor(() => expect(patches(shell)).toHaveLength(1));
    await screen.findByText('会議 4/2 10:00');
    two.unmount();
    fail = false;
    renderUi(<SessionDetailContainer sessionId="s1" />);
    await waitFor(() => expect(patches(shell)).toHaveLength(2));
  });

  it.each([
    ['404: {"error":"session not found"}', 'サーバーに見つかりませんでした（404）'],
    ['403: {"error":"you do not have access"}', 'アクセスが許可されませんでした（403）'],
    ['500: {"error":"boom"}', 'サーバーでエラーが発生しました（500）'],
  ])('a load failure %j keeps the pane open and says so in Japanese', async (reply, text) => {
    useUIStore.getState().selectSession('s1');
    detailShell(SESSION, { 'GET /sessions/s1': () => Promise.reject(reply) });
    renderUi(<SessionDetailContainer sessionId="s1" />);
    expect(screen.getByRole('status').textContent).toContain('読み込み中...');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('セッションを開けませんでした');
    expect(alert.textContent).toContain(text);
    expect(alert.textContent).not.toContain('{');
    expect(useUIStore.getState().selectedSessionId).toBe('s1');
  });

  it('a failed read of the turns is told in the transcript tab (not the plain text in their place); 再試行 shows them', async () => {
    let broken = true;
    detailShell({ ...SESSION, transcriptText: '平文の文字起こし' }, {
      'GET /sessions/s1/turns': () =>
        broken ? Promise.reject('500: {"detail":"turns down"}') : { turns: [{ id: 't1', speaker: 'A', text: '発話の一つ目', startMs: 0, endMs: 1000 }] },
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await user.click(await screen.findByRole('tab', { name: '文字起こし' }));
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('文字起こしを読み込めませんでした');
    expect(failure.textContent).not.toContain('turns down');
    expect(screen.queryByText('平文の文字起こし')).toBeNull();
    broken = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await screen.findByTestId('turn-list');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the header, replaces the list entry and puts failures of a re-read in the toast', async () => {
    useSessionStore.setState({ sessions: [{ id: 's1', title: 'old' }] });
    let fail = false;
    const shell = detailShell(SESSION, { 'GET /sessions/s1': () => (fail ? Promise.reject('500: later') : SESSION) });
    renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('週次定例');
    expect(screen.getByTestId('session-meta').textContent).toMatch(/^2025\/04\/02 \d\d:00•1時間2分•会議$/);
    expect(useSessionStore.getState().sessions[0].title).toBe('週次定例');
    await waitFor(() => expect(shell.listenerCount('session-event')).toBe(1));
    fail = true;
    shell.fire('session-event', { eventType: 'session.updated', sessionId: 's1', rawJson: '{"fields":["notes"]}' });
    const toast = await screen.findByTestId('detail-toast');
    expect(toast.textContent).toContain('サーバーでエラーが発生しました（500）');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('週次定例');
  });
});

describe('live updates', () => {
  beforeEach(resetDetailStores);

  it.each([
    ['another session', { sessionId: 's2', rawJson: '{}' }, 0, 0],
    ['notes only', { sessionId: 's1', rawJson: '{"event":"notes.updated","fields":["notes"]}' }, 1, 0],
    ['no fields', { sessionId: 's1', rawJson: '{"event":"session.updated"}' }, 1, 1],
    ['an artifact', { sessionId: 's1', rawJson: '{"event":"artifacts.updated","fields":["summary_v2"]}' }, 1, 1],
  ])('an event for %s re-reads the session %i and the artifacts %i times', async (_, e, sessionReads, artifactReads) => {
    const shell = detailShell();
    renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('週次定例');
    await waitFor(() => expect(shell.listenerCount('session-event')).toBe(1));
    const count = (path: string) => apiCalls(shell).filter((c) => c === path).length;
    const before = [count('GET /sessions/s1'), count('GET /sessions/s1/turns')];
    shell.fire('session-event', { eventType: 'x', ...e });
    await flush();
    await flush();
    expect([count('GET /sessions/s1') - before[0], count('GET /sessions/s1/turns') - before[1]]).toEqual([sessionReads, artifactReads]);
  });

  it('the pane that goes unsubscribes and disconnects before the next one connects and subscribes', async () => {
    const shell = detailShell();
    shell.handle('api_get', (a) => {
      const id = /^\/sessions\/(s\d)$/.exec(String(a.path))?.[1];
      if (id) return { status: 200, data: { ...SESSION, id, title: `t-${id}` } };
      throw `404: ${String(a.path)}`;
    });
    let connects = 0;
    let release: () => void = () => undefined;
    shell.handle('connect_session_events', () => (++connects === 2 ? new Promise<null>((r) => (release = () => r(null))) : null));
    const { rerender, unmount } = renderUi(<SessionDetailContainer key="s1" sessionId="s1" />);
    await waitFor(() => expect(eventCommands(shell)).toEqual(['connect_session_events', 'subscribe_session s1']));
    rerender(<SessionDetailContainer key="s2" sessionId="s2" />);
    await waitFor(() => expect(eventCommands(shell)).toHaveLength(5));
    // s3 opens while s2 still connects: s2 never subscribes and is disconnected before s3 connects.
    rerender(<SessionDetailContainer key="s3" sessionId="s3" />);
    await flush();
    release();
    await waitFor(() => expect(eventCommands(shell)).toHaveLength(8));
    unmount();
    await waitFor(() => expect(eventCommands(shell)).toHaveLength(10));
    expect(eventCommands(shell)).toEqual([
      'connect_session_events', 'subscribe_session s1',
      'unsubscribe_session s1', 'disconnect_session_events', 'connect_session_events',
      'disconnect_session_events', 'connect_session_events', 'subscribe_session s3',
      'unsubscribe_session s3', 'disconnect_session_events',
    ]);
    expect(shell.listenerCount('session-event')).toBe(0);
  });

  it('without a connection it listens to nothing and subscribes to nothing', async () => {
    const shell = detailShell();
    shell.handle('connect_session_events', () => Promise.reject('Failed to connect session events: refused'));
    const { unmount } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('週次定例');
    await flush();
    expect(shell.listenerCount('session-event')).toBe(0);
    unmount();
    await waitFor(() => expect(eventCommands(shell)).toEqual(['connect_session_events', 'disconnect_session_events']));
  });
});

describe('the header', () => {
  beforeEach(resetDetailStores);

  it('adds and removes tags with the whole list, never twice the same, failures in the toast', async () => {
    const sent: unknown[] = [];
    let fail = false;
    detailShell(SESSION, {
      'PATCH /sessions/s1/tags': (_, body) => {
        sent.push(body);
        return fail ? Promise.reject('403: no') : { ...SESSION, tags: (body as { tags: string[] }).tags };
      },
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('週次定例');
    const tagField = async () => {
      await user.click(screen.getByRole('button', { name: 'タグ' }));
      return screen.getByRole('textbox', { name: 'タグを追加' });
    };
    await user.type(await tagField(), ' 予算 {Enter}');
    await screen.findByRole('button', { name: '予算 を削除' });
    await user.type(await tagField(), 'a{Enter}');
    await user.type(await tagField(), 'x{Escape}');
    await user.click(screen.getByRole('button', { name: 'a を削除' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'a を削除' })).toBeNull());
    expect(sent).toEqual([{ tags: ['a', '予算'] }, { tags: ['予算'] }]);
    fail = true;
    await user.click(screen.getByRole('button', { name: '予算 を削除' }));
    expect((await screen.findByTestId('detail-toast')).textContent).toContain('タグを保存できませんでした。アクセスが許可されませんでした（403）');
    expect(screen.getByRole('button', { name: '予算 を削除' })).toBeTruthy();
  });

  it('keeps both of two quick tag edits, and takes no Enter of an input method as the end of a tag', async () => {
    // The first reply comes after the second edit.
    const { sent, held, user, add } = await heldTagRequests();
    await add('予算');
    await user.click(screen.getByRole('button', { name: 'タグ' }));
    const field = screen.getByRole('textbox', { name: 'タグを追加' });
    await user.type(field, 'よさん');
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    expect(screen.getByRole('textbox', { name: 'タグを追加' })).toBe(field);
    await user.clear(field);
    await user.type(field, '人事{Enter}');
    await waitFor(() => expect(held).toHaveLength(1));
    held.shift()!(true);
    await waitFor(() => expect(held).toHaveLength(1));
    held.shift()!(true);
    await screen.findByRole('button', { name: '人事 を削除' });
    expect(sent).toEqual([['a', '予算'], ['a', '予算', '人事']]);
    expect(screen.getByRole('button', { name: '予算 を削除' })).toBeTruthy();
  });

  it('a tag request that fails while the next edit waits shows the failure and still sends the waiting edit', async () => {
    const { sent, held, add } = await heldTagRequests();
    await add('予算');
    await add('人事');
    await waitFor(() => expect(held).toHaveLength(1));
    held.shift()!(false);
    expect((await screen.findByTestId('detail-toast')).textContent).toContain('タグを保存できませんでした');
    await waitFor(() => expect(held).toHaveLength(1));
    held.shift()!(true);
    await screen.findByRole('button', { name: '人事 を削除' });
    expect(sent).toEqual([['a', '予算'], ['a', '予算', '人事']]);
  });

  it('offers delete to owners and leaving to members, who leave under their own id', async () => {
    useAuthStore.setState({ user: { localId: 'bob' } });
    const shared = { ...SESSION, isOwner: false, canManage: false, ownerUserId: 'alice' };
    const shell = detailShell(shared, { 'DELETE /sessions/s1/members/bob': () => respond(200, { ok: true }) });
    useUIStore.getState().selectSession('s1');
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await screen.findByText('週次定例');
    await user.click(screen.getByRole('button', { name: 'その他' }));
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['共有', 'エクスポート', 'このセッションから離れる']);
    await user.click(screen.getByRole('menuitem', { name: 'このセッションから離れる' }));
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('一覧から非表示になります。オーナーが再び共有すれば再度アクセスできます。')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '離れる' }));
    await waitFor(() => expect(useUIStore.getState().selectedSessionId).toBeNull());
    expect(apiCalls(shell)).toContain('DELETE /sessions/s1/members/bob');
    useAuthStore.setState({ user: null });
  });
});

describe('the player', () => {
  beforeEach(resetDetailStores);

  it('plays from a jump to 90,000 ms once; the same request id again does nothing', async () => {
    detailShell(SESSION, { 'GET /sessions/s1/audio': () => ({ audioUrl: 'http://127.0.0.1:9/a.wav' }) });
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event('play'));
      return Promise.resolve();
    });
    renderUi(<SessionAudioPlayer sessionId="s1" durationSec={300} />);
    await screen.findByText('音声準備完了');
    const audio = document.querySelector('audio')!;
    usePlaybackStore.getState().requestJump({ targetTimeMs: 90_000, source: 'user' });
    const jump = usePlaybackStore.getState().pendingJump!;
    await waitFor(() => expect(usePlaybackStore.getState().pendingJump).toBeNull());
    expect(audio.currentTime).toBe(90);
    expect(play).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('player-time').textContent).toBe('01:30 / 05:00');
    expect(usePlaybackStore.getState().currentTimeMs).toBe(90_000);

    audio.currentTime = 10;
    usePlaybackStore.setState({ pendingJump: jump });
    await flush();
    expect(audio.currentTime).toBe(10);
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('from the press until the recording sounds it shows that it is loading, also when it waits for data again; a failure is told', async () => {
    detailShell(SESSION, { 'GET /sessions/s1/audio': () => ({ audioUrl: 'http://127.0.0.1:9/a.wav' }) });
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event('play'));
      return Promise.resolve();
    });
    const { user } = renderUi(<SessionAudioPlayer sessionId="s1" durationSec={300} />);
    await screen.findByText('音声準備完了');
    const audio = document.querySelector('audio')!;
    const button = () => screen.getByRole('button', { name: /^(再生|一時停止)$/ });
    const shown = () => [button().getAttribute('aria-label'), button().getAttribute('aria-busy'), screen.getByTestId('player-status').textContent];
    await user.click(button());
    expect(shown()).toEqual(['一時停止', 'true', '音声を読み込み中...']);
    act(() => void audio.dispatchEvent(new Event('playing')));
    expect(shown()).toEqual(['一時停止', null, '音声準備完了']);
    Object.defineProperty(audio, 'paused', { configurable: true, get: () => false });
    act(() => void audio.dispatchEvent(new Event('waiting')));
    expect(shown()).toEqual(['一時停止', 'true', '音声を読み込み中...']);
    act(() => void audio.dispatchEvent(new Event('error')));
    expect(shown()).toEqual(['再生', null, '音声を再生できませんでした']);
  });

  it('the length is the session\'s until the recording tells its own, also when the session learns it after the player shows', async () => {
    detailShell(SESSION, { 'GET /sessions/s1/audio': () => ({ audioUrl: 'http://127.0.0.1:9/a.wav' }) });
    const { rerender } = renderUi(<SessionAudioPlayer sessionId="s1" durationSec={null} />);
    await screen.findByText('音声準備完了');
    expect(screen.getByTestId('player-time').textContent).toBe('00:00 / 00:00');
    rerender(<SessionAudioPlayer sessionId="s1" durationSec={17} />);
    expect(screen.getByTestId('player-time').textContent).toBe('00:00 / 00:17');
    const audio = document.querySelector('audio')!;
    Object.defineProperty(audio, 'duration', { configurable: true, get: () => 18.5 });
    act(() => void audio.dispatchEvent(new Event('loadedmetadata')));
    expect(screen.getByTestId('player-time').textContent).toBe('00:00 / 00:18');
  });

  it('without a recording only the speed works; the speed cycles; skips stay within the recording', async () => {
    detailShell();
    const { user, unmount } = renderUi(<SessionAudioPlayer sessionId="s1" durationSec={20} />);
    await screen.findByText('音声未アップロード');
    for (const name of ['再生', '15秒戻る', '15秒進む']) expect(screen.getByRole<HTMLButtonElement>('button', { name }).disabled).toBe(true);
    expect(screen.getByRole<HTMLInputElement>('slider', { name: '再生位置' }).step).toBe('100');
    const speed = screen.getByRole('button', { name: /^再生速度 / });
    const seen = [speed.textContent];
    for (let i = 0; i < 4; i++) {
      await user.click(speed);
      seen.push(speed.textContent);
    }
    expect(seen).toEqual(['1x', '1.25x', '1.5x', '2x', '1x']);
    unmount();

    detailShell(SESSION, { 'GET /sessions/s1/audio': () => ({ audioUrl: 'http://127.0.0.1:9/a.wav' }) });
    const again = renderUi(<SessionAudioPlayer sessionId="s1" durationSec={20} />);
    await screen.findByText('音声準備完了');
    await again.user.click(screen.getByRole('button', { name: '15秒進む' }));
    await again.user.click(screen.getByRole('button', { name: '15秒進む' }));
    expect(screen.getByTestId('player-time').textContent).toBe('00:20 / 00:20');
    for (let i = 0; i < 2; i++) await again.user.click(screen.getByRole('button', { name: '15秒戻る' }));
    expect(screen.getByTestId('player-time').textContent).toBe('00:00 / 00:20');
  });
});
