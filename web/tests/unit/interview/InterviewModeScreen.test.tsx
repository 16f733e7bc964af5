import { beforeEach, describe, expect, it, vi } from 'vitest';
import { InterviewModeScreen } from '../../../src/features/interview/InterviewModeScreen';
import { interviewView } from '../../../src/features/interview/lib/view';
import { useInterviewFeatureStore, type InterviewFeatureStatus } from '../../../src/stores/interviewFeatureStore';
import { act, installFakeShell, renderUi, screen, waitFor } from '../harness';

beforeEach(() => {
  useInterviewFeatureStore.setState(useInterviewFeatureStore.getInitialState());
});

describe('the interview screen', () => {
  it.each<[InterviewFeatureStatus, Partial<{ progress: number; progressLabel: string; error: string }>, string[], string | null]>([
    ['not_downloaded', {}, ['面接機能をダウンロード', '面接AIモデルと関連リソースをダウンロードします。Wi-Fi環境でのダウンロードを推奨します。'], 'ダウンロードを開始'],
    ['downloading', { progress: 42.4, progressLabel: 'モデルを取得中' }, ['面接機能をダウンロード中', '42%', 'モデルを取得中'], 'キャンセル'],
    ['error', { error: 'disk full' }, ['面接機能をダウンロード', 'disk full'], '再試行'],
    ['ready', {}, ['面接モード', 'Coming Soon', 'Interview Mode — Coming Soon'], null],
  ])('%s', (status, fields, texts, button) => {
    installFakeShell();
    useInterviewFeatureStore.setState({ status, ...fields });
    renderUi(<InterviewModeScreen />);
    for (const t of texts) screen.getByText(t);
    if (button) screen.getByRole('button', { name: button });
    expect(interviewView(status).card).toBe(status === 'not_downloaded' || status === 'error' ? 'offer' : status);
    if (status === 'ready') {
      const entries = screen.getAllByTitle('準備中');
      expect(entries.map((e) => [e.textContent, (e as HTMLButtonElement).disabled])).toEqual(
        ['面接セッション', '面接履歴', 'ES作成サポート', 'ES模擬面接', '設定'].map((l) => [l, true]),
      );
    }
  });

  it('without the native commands the first download leads to the navigation, and a restart keeps it', async () => {
    const shell = installFakeShell();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { user, unmount } = renderUi(<InterviewModeScreen />);
    await waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain('check_interview_features_installed'));
    await user.click(screen.getByRole('button', { name: 'ダウンロードを開始' }));
    await screen.findByText('Interview Mode — Coming Soon');
    unmount();
    expect(JSON.parse(localStorage.getItem('tessaran:interviewFeatures')!)).toEqual({ state: { status: 'ready' }, version: 0 });
    renderUi(<InterviewModeScreen />);
    await act(async () => undefined);
    screen.getByText('Interview Mode — Coming Soon');
  });

  it('cancelling a download shows the offer again', async () => {
    installFakeShell();
    useInterviewFeatureStore.setState({ status: 'downloading', progress: 10 });
    const { user } = renderUi(<InterviewModeScreen />);
    await user.click(screen.getByRole('button', { name: 'キャンセル' }));
    await screen.findByRole('button', { name: 'ダウンロードを開始' });
  });
});
