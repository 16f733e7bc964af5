import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { SettingsPage } from '../../../src/features/settings/SettingsPage';
import type { UpdaterOps } from '../../../src/features/settings/hooks/useUpdateCard';
import { SAVED_NOTICE_MS } from '../../../src/features/settings/components/InstructionsCard';
import { DRAFTS_TEXT } from '../../../src/features/settings/components/AccountActions';
import { memoDraftKey } from '../../../src/features/session/stores/memoDrafts';
import { useAuthStore, type User } from '../../../src/stores/authStore';
import { keepItem, keptItem } from '../harness/account';
import { act, apiCalls, installFakeShell, renderUi, screen, useFakeTime, waitFor, within, type ApiHandler } from '../harness';
import type { GemmaModelStatus, UpdateOffer, UpdateProgress } from '../../../src/bridge';

const USER: User = { localId: 'u1', email: 'mika@example.com', displayName: 'mika', photoUrl: null, sessionCount: 12, summaryCount: 3, quizCount: 0, totalRecordingSec: 3720 };

const GEMMA: GemmaModelStatus = {
  isReady: false, modelPath: null, mmprojPath: null, modelVariant: null, installedBytes: 0, missingFiles: ['model.gguf'],
  modelFilename: 'model.gguf', mmprojFilename: 'mmproj.gguf', canDelete: false,
};

beforeEach(() => {
  useAuthStore.setState({ ...useAuthStore.getInitialState(), isAuthenticated: true, isLoading: false, user: USER });
});

function shellWith(routes: Record<string, ApiHandler> = {}) {
  const shell = installFakeShell({ 'GET /users/me/profile': () => ({ customSummaryPrompt: null, customQuizPrompt: null }), ...routes });
  shell.handle('get_capture_protected', () => false).handle('set_capture_protected', () => null);
  shell.handle('check_all_translation_models', () => []).handle('gemma_model_status', () => GEMMA);
  return shell;
}

const card = (id: string) => within(screen.getByTestId(id));

describe('SettingsPage', () => {
  it('without a user shows only the loading line; with one, the cards in order with account and usage', async () => {
    shellWith();
    useAuthStore.setState({ user: null });
    const { unmount } = renderUi(<SettingsPage />);
    expect(document.body.textContent).toBe('ユーザー情報を読み込み中...');
    unmount();
    useAuthStore.setState({ user: USER });
    renderUi(<SettingsPage />);
    const order = [...document.querySelectorAll('[data-testid="settings"] > section')].map((s) => s.querySelector('h2')?.textContent);
    expect(order).toEqual(['アカウント', '総使用量', 'AIカスタム指示', '画面共有プライバシー', 'テーマ', '翻訳モデル', 'ローカルLLM (Gemma 4)', 'キーボードショートカット', 'アプリの更新', '危険な操作']);
    expect(card('settings-account').getByText('M')).toBeTruthy();
    expect(within(screen.getByTestId('settings-usage')).getAllByRole('definition').map((d) => d.textContent)).toEqual(['12件', '1時間2分', '3回', '0回']);
    screen.getByRole('button', { name: 'ログアウト' });
    await screen.findByText('現在のバージョン: v1.3.5');
  });

  it('fetches the recording time once when the user has none', async () => {
    const shell = shellWith({ 'GET /usage/me/summary': () => ({ totalRecordingSec: 7200 }) });
    useAuthStore.setState({ user: { ...USER, totalRecordingSec: undefined } });
    renderUi(<SettingsPage />);
    await waitFor(() => expect(useAuthStore.getState().user?.totalRecordingSec).toBe(7200));
    await screen.findByText('2時間');
    expect(apiCalls(shell).filter((c) => c === 'GET /usage/me/summary')).toHaveLength(1);
  });

  it('a failed read of the profile or the usage is told in its card with 再試行; nothing offers to save empty instructions over the user\'s', async () => {
    let broken = true;
    const patches: unknown[] = [];
    shellWith({
      'GET /users/me/profile': () => (broken ? Promise.reject('500: {"error":"profile store down"}') : { customSummaryPrompt: '要点だけ', customQuizPrompt: null }),
      'PATCH /users/me/profile': (_p, body) => (patches.push(body), {}),
      'GET /usage/me/summary': () => (broken ? Promise.reject('Network error: connection reset') : { totalRecordingSec: 7200 }),
    });
    useAuthStore.setState({ user: { ...USER, totalRecordingSec: undefined } });
    const { user } = renderUi(<SettingsPage />);
    const instructions = await screen.findByText('AIカスタム指示を読み込めませんでした');
    expect(card('settings-instructions').queryByRole('button', { name: '保存' })).toBeNull();
    expect(card('settings-instructions').queryByRole('button', { name: 'デフォルトに戻す' })).toBeNull();
    expect(card('settings-instructions').queryByText('0/500')).toBeNull();
    const usage = (await screen.findByText('使用量を読み込めませんでした')).closest('[role="alert"]') as HTMLElement;
    expect(usage.textContent).toContain('サーバーに接続できませんでした');
    expect(card('settings-usage').queryByText('0分')).toBeNull();
    broken = false;
    await user.click(within(instructions.closest('[role="alert"]') as HTMLElement).getByRole('button', { name: '再試行' }));
    await user.click(within(usage).getByRole('button', { name: '再試行' }));
    expect((await card('settings-instructions').findByLabelText('要約のカスタム指示') as HTMLTextAreaElement).value).toBe('要点だけ');
    await screen.findByText('2時間');
    expect(patches).toEqual([]);
  });

  it('instructions: a 600-character paste and a chip on 490 are cut to 500; save and reset texts under the 2 s timer', async () => {
    const time = useFakeTime();
    const patches: unknown[] = [];
    let fail = false;
    const shell = shellWith({
      'GET /users/me/profile': () => ({ customSummaryPrompt: '要点だけ', customQuizPrompt: null }),
    });
    shell.handle('api_patch', async (a) => {
      patches.push(a.body);
      if (fail) throw '500: {"error":"boom"}';
      return { status: 200, data: a.body };
    });
    const { user } = renderUi(<SettingsPage />);
    await act(() => time.flush());
    const summary = await screen.findByRole('textbox', { name: '要約のカスタム指示' }) as HTMLTextAreaElement;
    const quiz = screen.getByRole('textbox', { name: 'テストのカスタム指示' }) as HTMLTextAreaElement;
    expect([summary.value, quiz.value]).toEqual(['要点だけ', '']);

    fireEvent.change(quiz, { target: { value: 'q'.repeat(600) } });
    expect(quiz.value).toHaveLength(500);
    expect(screen.getByTestId('テストのカスタム指示-count').textContent).toBe('500/500');
    expect(screen.getByTestId('テストのカスタム指示-count').className).toContain('text-error');
    fireEvent.change(summary, { target: { value: 's'.repeat(490) } });
    expect(screen.getByTestId('要約のカスタム指示-count').className).toContain('text-error');
    await user.click(screen.getByRole('button', { name: '技術的な詳細を省略せず残してください' }));
    expect(summary.value).toBe(`${'s'.repeat(490)}\n技術的な詳細を省略`);

    await user.click(screen.getByRole('button', { name: '保存' }));
    await act(() => time.flush());
    expect(patches.at(-1)).toEqual({ customSummaryPrompt: summary.value, customQuizPrompt: 'q'.repeat(500) });
    screen.getByText('保存しました');
    await act(() => time.advance(SAVED_NOTICE_MS - 1));
    screen.getByText('保存しました');
    await act(() => time.advance(1));
    expect(screen.queryByText('保存しました')).toBeNull();

    fail = true;
    await user.click(screen.getByRole('button', { name: '保存' }));
    await act(() => time.flush());
    screen.getByText('保存に失敗しました');
    await user.click(screen.getByRole('button', { name: 'デフォルトに戻す' }));
    await act(() => time.flush());
    expect(patches.at(-1)).toEqual({ customSummaryPrompt: '', customQuizPrompt: '' });
    expect([summary.value, quiz.value]).toEqual(['', '']);
    screen.getByText('リセットに失敗しました');
    expect(screen.queryByText('保存に失敗しました')).toBeNull();
    fail = false;
    await user.click(screen.getByRole('button', { name: 'デフォルトに戻す' }));
    await act(() => time.flush());
    screen.getByText('保存しました');
  });

  it('capture protection: read at mount, set to the opposite, a failure in the banner', async () => {
    const shell = shellWith();
    let refuse = false;
    shell.handle('set_capture_protected', () => (refuse ? Promise.reject('Capture protection is not available') : null));
    const { user } = renderUi(<SettingsPage />);
    const toggle = screen.getByRole('switch', { name: '画面共有プライバシー' });
    expect(toggle.getAttribute('aria-checked')).toBe('true'); // until the native state is read
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    await user.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    expect(shell.calls.filter((c) => c.cmd === 'set_capture_protected').map((c) => c.args)).toEqual([{ protected: true }]);
    refuse = true;
    await user.click(toggle);
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toBe('Capture protection is not available');
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await user.click(within(banner).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed read of the capture state leaves the switch on', async () => {
    const shell = shellWith();
    shell.handle('get_capture_protected', () => Promise.reject('no'));
    renderUi(<SettingsPage />);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === 'get_capture_protected')).toBe(true));
    await act(async () => undefined);
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
  });

  it('a right-click on the update heading shows the API card and stores the unlock; a second one hides it and forgets', async () => {
    shellWith();
    const onSwitch = vi.fn();
    renderUi(<SettingsPage onSwitchEnvironment={onSwitch} />);
    const heading = screen.getByRole('heading', { name: 'アプリの更新' });
    expect(fireEvent.contextMenu(heading)).toBe(false); // the menu is suppressed
    expect(localStorage.getItem('tessaran.dev.apiEnvUnlocked')).toBe('1');
    const env = card('settings-api-env');
    env.getByText('開発者向け設定');
    expect(env.getAllByRole('button').map((b) => b.textContent)).toEqual(['production ✓', 'folders-refactor', 'dev', 'local']);
    expect(env.queryByText('開発モード')).toBeNull();
    fireEvent.click(env.getByRole('button', { name: 'production ✓' }));
    fireEvent.click(env.getByRole('button', { name: 'local' }));
    expect(onSwitch.mock.calls).toEqual([['local']]);
    fireEvent.contextMenu(heading);
    expect(screen.queryByTestId('settings-api-env')).toBeNull();
    expect(localStorage.getItem('tessaran.dev.apiEnvUnlocked')).toBeNull();
  });

  it('"削除する" shows the failure of delete_account in the banner, closes the question and keeps the user signed in', async () => {
    const shell = shellWith();
    shell.handle('sign_out', () => null);
    const { user } = renderUi(<SettingsPage />);
    await user.click(screen.getByRole('button', { name: 'アカウントを削除' }));
    const question = screen.getByRole('alertdialog');
    within(question).getByText('本当にアカウントを削除しますか?');
    await user.click(within(question).getByRole('button', { name: '削除する' }));
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toBe('Command delete_account not found');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, user: USER });
    expect(shell.calls.map((c) => c.cmd)).not.toContain('sign_out');
  });

  it('"ログアウト" signs out', async () => {
    const shell = shellWith();
    shell.handle('sign_out', () => null);
    const { user } = renderUi(<SettingsPage />);
    await user.click(screen.getByRole('button', { name: 'ログアウト' }));
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(false));
    expect(shell.calls.map((c) => c.cmd)).toContain('sign_out');
  });

  it('"ログアウト" with memo drafts not saved asks first: キャンセル keeps them and the user; confirming signs out and removes them', async () => {
    const shell = shellWith();
    shell.handle('sign_out', () => null);
    const draft = JSON.stringify({ text: '下書き', base: '' });
    keepItem('u1', memoDraftKey('s1'), draft);
    const { user } = renderUi(<SettingsPage />);
    await user.click(screen.getByRole('button', { name: 'ログアウト' }));
    within(screen.getByRole('alertdialog')).getByText(DRAFTS_TEXT);
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'キャンセル' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect([useAuthStore.getState().isAuthenticated, keptItem('u1', memoDraftKey('s1'))]).toEqual([true, draft]);
    expect(shell.calls.map((c) => c.cmd)).not.toContain('sign_out');

    await user.click(screen.getByRole('button', { name: 'ログアウト' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '下書きを削除してログアウト' }));
    await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(false));
    expect(keptItem('u1', memoDraftKey('s1'))).toBeNull();
  });
});

/** An updater the test drives: check answers from `checks`, the download plays `messages`. */
function fakeUpdater(checks: (UpdateOffer | null | Error)[], messages: UpdateProgress[] = [], install?: Error) {
  let release: () => void = () => undefined;
  const progress: ((p: UpdateProgress) => void)[] = [];
  const ops: UpdaterOps & { relaunched: number } = {
    relaunched: 0,
    check: vi.fn(async () => {
      const next = checks.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    }),
    downloadAndInstall: vi.fn((_offer, onProgress) => {
      progress.push(onProgress);
      return new Promise<void>((resolve, reject) => {
        release = () => {
          for (const m of messages) onProgress(m);
          if (install) reject(install);
          else resolve();
        };
      });
    }),
    relaunch: vi.fn(async () => {
      ops.relaunched++;
    }),
  };
  return { ops, finish: () => act(() => release()), progress };
}

describe('the update card', () => {
  const OFFER: UpdateOffer = { version: '1.4.0', body: '修正:\n- 録音の安定性', date: '2025-04-01T00:00:00Z', handle: 'h1' };
  const stateText = () => screen.getByTestId('update-state').textContent;

  it.each([
    ['no update', null, '最新バージョンです'],
    ['a missing signing key', new Error('No update signing key is set (setting updater_pubkey)'), 'No update signing key is set (setting updater_pubkey)'],
    ['a key that is not a minisign key ("pubkey")', new Error('invalid pubkey'), 'invalid pubkey'],
    ['an unreachable manifest', new Error('Could not fetch the update manifest: Could not connect to server'), '更新を確認できませんでした'],
    ['a manifest server answering an error', new Error('Could not fetch the update manifest: 503 Service Unavailable'), 'Could not fetch the update manifest: 503 Service Unavailable'],
    ['the bridge without an updater', new Error('Command updater.check not found'), 'Command updater.check not found'],
  ])('%s', async (_name, reply, text) => {
    shellWith();
    const { ops } = fakeUpdater([reply]);
    const { user } = renderUi(<SettingsPage updater={ops} />);
    await user.click(screen.getByRole('button', { name: '更新を確認' }));
    await waitFor(() => expect(stateText()).toBe(text));
    expect(screen.getByRole('button', { name: '更新を確認' }).hasAttribute('disabled')).toBe(false);
  });

  it('an update: offered with its notes, downloaded with the percentage, installed, restarted', async () => {
    shellWith();
    const { ops, finish, progress } = fakeUpdater([OFFER, OFFER], [
      { event: 'Started', data: { contentLength: 400 } },
      { event: 'Progress', data: { chunkLength: 100 } },
    ]);
    const { user } = renderUi(<SettingsPage updater={ops} />);
    await user.click(screen.getByRole('button', { name: '更新を確認' }));
    await screen.findByText('v1.4.0 が利用可能です');
    // The notes are Markdown: a paragraph and a list.
    within(screen.getByTestId('update-notes')).getByText('修正:');
    expect(within(screen.getByTestId('update-notes')).getByRole('listitem').textContent).toBe('録音の安定性');
    await user.click(screen.getByRole('button', { name: 'ダウンロードしてインストール' }));
    await waitFor(() => expect(progress).toHaveLength(1));
    expect(stateText()).toBe('ダウンロード中... 0%');
    act(() => {
      progress[0]({ event: 'Started', data: { contentLength: 400 } });
      progress[0]({ event: 'Progress', data: { chunkLength: 150 } });
    });
    expect(stateText()).toBe('ダウンロード中... 38%');
    expect(screen.getByRole('button', { name: '更新を確認' }).hasAttribute('disabled')).toBe(true);
    await finish();
    await screen.findByText('インストール完了。再起動すると更新が適用されます。');
    expect(ops.check).toHaveBeenCalledTimes(2);
    await user.click(screen.getByRole('button', { name: '今すぐ再起動' }));
    expect(ops.relaunched).toBe(1);
  });

  it('the second check finding nothing ends up to date; a refused package shows its text', async () => {
    shellWith();
    const gone = fakeUpdater([OFFER, null]);
    const { user, unmount } = renderUi(<SettingsPage updater={gone.ops} />);
    await user.click(screen.getByRole('button', { name: '更新を確認' }));
    await user.click(await screen.findByRole('button', { name: 'ダウンロードしてインストール' }));
    await waitFor(() => expect(stateText()).toBe('最新バージョンです'));
    expect(gone.ops.downloadAndInstall).not.toHaveBeenCalled();
    unmount();

    const refused = fakeUpdater([OFFER, OFFER], [], new Error('The package signature does not verify with the update signing key'));
    renderUi(<SettingsPage updater={refused.ops} />);
    await user.click(screen.getByRole('button', { name: '更新を確認' }));
    await user.click(await screen.findByRole('button', { name: 'ダウンロードしてインストール' }));
    await waitFor(() => expect(refused.progress).toHaveLength(1));
    await refused.finish();
    await waitFor(() => expect(stateText()).toBe('The package signature does not verify with the update signing key'));
  });

  it('shows "unknown" when the version cannot be read', async () => {
    const shell = shellWith();
    shell.handleShell('app.version', () => Promise.reject('no'));
    renderUi(<SettingsPage />);
    await screen.findByText('現在のバージョン: vunknown');
  });
});
