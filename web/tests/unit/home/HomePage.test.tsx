import { beforeEach, describe, expect, it } from 'vitest';
import { HomePage, SOUND_STALLED_TEXT } from '../../../src/features/home/HomePage';
import { greetingsFor, heading } from '../../../src/features/home/lib/greeting';
import { guideFor, recordButtonTexts } from '../../../src/features/home/lib/recordButton';
import { readLastMode, LAST_MODE_KEY } from '../../../src/features/home/lib/choices';
import { START_TEXTS } from '../../../src/features/recording/start';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { useAuthStore } from '../../../src/stores/authStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { act, installFakeShell, type ApiHandler, renderUi, screen, useFakeTime, waitFor, within } from '../harness';
import { resetStores, SENSE_VOICE } from '../recording/fixture';

const LIST = 'GET /sessions?sort=created_at&order=desc&limit=12';

function homeShell(lists: (unknown[] | null)[], api: Record<string, ApiHandler> = {}) {
  let n = 0;
  const shell = installFakeShell({
    ...api,
    [LIST]: () => {
      const items = lists[Math.min(n++, lists.length - 1)];
      return items === null ? Promise.reject('500: down') : { items };
    },
  });
  shell.handle('check_all_translation_models', () => [SENSE_VOICE]);
  return shell;
}
const loads = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter((c) => c.args.path === LIST.slice(4)).length;
const session = (id: string, title: string) => ({ id, title, createdAt: '2026-04-01T10:00:00Z' });

beforeEach(() => {
  resetStores();
  useSessionStore.setState({ lastDeletedAt: 0 });
  useAuthStore.setState({ user: { displayName: '真央' } });
});

describe('home screen rules', () => {
  it.each([
    [0, 'こんばんは'], [5, '夜遅くまでお疲れさまです'], [6, 'いい朝ですね'], [11, '調子はいかがですか？'], [13, '午後もがんばりましょう'],
    [17, 'お疲れさまです'], [21, '今日もお疲れさまです'], [23, '遅くまでお疲れさまです'],
  ])('at %i h the greetings include %s', (hour, text) => {
    expect(greetingsFor(hour)).toContain(text);
    expect(greetingsFor(hour)).toHaveLength(3);
  });

  it('names the user, else "ユーザー"', () => {
    expect(heading('こんにちは', '真央')).toBe('こんにちは、真央さん');
    expect(heading('こんにちは', ' ')).toBe('こんにちは、ユーザーさん');
  });

  it.each([
    [{ busy: false, starting: false, stopping: false }, '録音を開始', 'クリックして録音開始'],
    [{ busy: false, starting: true, stopping: false }, '録音を開始', '録音を開始中...'],
    [{ busy: true, starting: true, stopping: false }, '録音を開始', '録音を開始中...'],
    [{ busy: true, starting: false, stopping: false }, '録音を停止', 'クリックして録音停止'],
    [{ busy: true, starting: false, stopping: true }, '録音を停止', '停止中...'],
  ])('button %o: %s / %s', (state, title, caption) => {
    expect(recordButtonTexts(state)).toEqual({ title, caption });
  });

  it.each([
    [START_TEXTS.noSystemAudio, 'screenCapture'],
    ['マイクへのアクセスが拒否されました', 'microphone'],
    ['Error: 画面収録とマイク', 'screenCapture'],
    ['Already recording', null],
  ])('the error %s calls for %s', (text, guide) => {
    expect(guideFor(text)).toBe(guide);
  });

  it.each([
    ['meeting', 'meeting'], ['translate', 'translate'], ['interview', 'lecture'], ['bogus', 'lecture'], [null, 'lecture'],
  ])('a stored mode key %s reads as %s', (stored, mode) => {
    if (stored !== null) localStorage.setItem(LAST_MODE_KEY, stored);
    expect(readLastMode()).toBe(mode);
  });
});

describe('HomePage', () => {
  it('preselects the stored mode and stores a new choice at once', async () => {
    localStorage.setItem(LAST_MODE_KEY, 'meeting');
    homeShell([[]]);
    const { user } = renderUi(<HomePage />);
    expect(screen.getByRole('radio', { name: /会議/ }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toMatch(/、真央さん$/);
    await user.click(screen.getByRole('radio', { name: /翻訳/ }));
    expect(localStorage.getItem(LAST_MODE_KEY)).toBe('translate');
    screen.getByRole('radio', { name: /多言語/ });
    await screen.findByText('セッションがありません');
  });

  it('starts with the choices; a microphone failure shows its guide, whose "再試行" starts again', async () => {
    localStorage.setItem(LAST_MODE_KEY, 'translate');
    const shell = homeShell([[]], { 'POST /sessions': () => ({ id: 'new-1' }) });
    let mic = 0;
    shell
      .handle('check_microphone_permission', () => (mic++ === 0 ? Promise.reject('マイクが見つかりません') : true))
      .handle('load_translation_model', () => null)
      .handle('start_recording', () => null);
    const { user } = renderUi(<HomePage />);
    await waitFor(() => expect(useTranslationModelStore.getState().models).toHaveLength(1));
    await user.click(screen.getByRole('switch'));
    expect(screen.getByText('システム音声')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '録音を開始' }));
    const guide = await screen.findByTestId('permission-guide');
    within(guide).getByText('マイクの許可が必要です');
    await user.click(within(guide).getByRole('button', { name: '再試行' }));
    await waitFor(() => expect(useRecordingStore.getState().status).toBe('recording'));
    expect(shell.calls.find((c) => c.cmd === 'start_recording')!.args).toEqual({
      sessionId: 'new-1', mode: 'ondevice', captureSystem: false, deviceIndex: null, translationLanguage: 'auto', sessionMode: 'translate',
    });
    expect(screen.queryByTestId('permission-guide')).toBeNull();
    // No tooltip of the stop button to stay over the save dialog it opens.
    expect(screen.getByRole('button', { name: '録音を停止' }).hasAttribute('title')).toBe(false);
  });

  it('shows the screen-capture guide for the notice while recording, and a banner for other errors', async () => {
    homeShell([[]]);
    useRecordingStore.setState({ status: 'recording', error: START_TEXTS.noSystemAudio });
    const { user } = renderUi(<HomePage />);
    within(screen.getByTestId('permission-guide')).getByText('画面収録の許可が必要です');
    expect(screen.queryByRole('radiogroup')).toBeNull();
    act(() => useRecordingStore.setState({ status: 'idle', error: 'Already recording' }));
    const banner = screen.getByRole('alert');
    expect(banner.textContent).toContain('Already recording');
    await user.click(within(banner).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('tells, while recording, that the sound server sends nothing, until it sends again', () => {
    homeShell([[]]);
    useRecordingStore.setState({ status: 'recording', sessionId: 'rec-1' });
    renderUi(<HomePage />);
    expect(screen.queryByText(SOUND_STALLED_TEXT)).toBeNull();
    act(() => useRecordingStore.setState({ soundStalled: true }));
    expect(screen.getByRole('alert').textContent).toContain(SOUND_STALLED_TEXT);
    act(() => useRecordingStore.setState({ soundStalled: false }));
    expect(screen.queryByText(SOUND_STALLED_TEXT)).toBeNull();
  });

  it('a stop asks through overlay-control, holds the button until idle (30 s at most), then opens the session', async () => {
    const time = useFakeTime();
    const advance = (ms: number) => act(() => time.advance(ms));
    const shell = homeShell([[session('s1', '講義 4/1 19:00')]]);
    useRecordingStore.setState({ status: 'recording', sessionId: 'rec-1', liveTranscript: 'いま話しています' });
    renderUi(<HomePage />);
    await advance(0);
    screen.getByText('いま話しています');
    act(() => screen.getByRole('button', { name: '録音を停止' }).click());
    await advance(0);
    expect(shell.emitted).toEqual([{ event: 'overlay-control', payload: { action: 'stop' } }]);
    expect(screen.getByText('停止中...')).toBeTruthy();
    expect(screen.getByTestId('record-button').getAttribute('aria-disabled')).toBe('true');
    act(() => screen.getByTestId('record-button').click());
    expect(shell.emitted).toHaveLength(1);
    await advance(1_000);
    act(() => useRecordingStore.setState({ status: 'idle' }));
    await advance(200);
    expect(useUIStore.getState().selectedSessionId).toBe('rec-1');
    expect(loads(shell)).toBe(2);
    expect(screen.getByText('クリックして録音開始')).toBeTruthy();

    // A stop that never ends releases the button after 30 s.
    act(() => useRecordingStore.setState({ status: 'recording', sessionId: 'rec-2' }));
    act(() => screen.getByRole('button', { name: '録音を停止' }).click());
    await advance(29_800);
    expect(screen.getByText('停止中...')).toBeTruthy();
    await advance(400);
    expect(screen.getByText('クリックして録音停止')).toBeTruthy();
  });

  it('reloads on a focus only more than 10 s after the last load, and after a deletion; a failed load keeps the list', async () => {
    const time = useFakeTime();
    const advance = (ms: number) => act(() => time.advance(ms));
    const shell = homeShell([[session('s1', '会議 1'), session('s2', '会議 2')], null, [session('s3', '会議 3')]]);
    renderUi(<HomePage />);
    await advance(0);
    screen.getByText('会議 2');
    await advance(5_000);
    act(() => shell.fire('tessaran://focus', { focused: true }));
    await advance(0);
    expect(loads(shell)).toBe(1);
    await advance(6_000);
    act(() => shell.fire('tessaran://focus', { focused: false }));
    act(() => shell.fire('tessaran://focus', { focused: true }));
    await advance(0);
    expect(loads(shell)).toBe(2);
    // The failed reload left the two cards.
    screen.getByText('会議 1');
    screen.getByText('会議 2');
    act(() => useSessionStore.setState({ lastDeletedAt: Date.now() }));
    await advance(0);
    screen.getByText('会議 3');
    expect(loads(shell)).toBe(3);
  });

  it('the recent sessions open their session; "すべて表示" and the import card open their sections', async () => {
    homeShell([[session('s9', '面接 4/1 10:00')]]);
    const { user } = renderUi(<HomePage />);
    await user.click(await screen.findByText('面接 4/1 10:00'));
    expect(useUIStore.getState().selectedSessionId).toBe('s9');
    await user.click(screen.getByRole('button', { name: 'すべて表示' }));
    expect(useUIStore.getState().activeSection).toBe('sessions');
    await user.click(screen.getByText('YouTubeからインポート'));
    expect(useUIStore.getState().activeSection).toBe('import');
  });
});
