import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { ImportPage } from '../../../src/features/import/ImportPage';
import { useUIStore } from '../../../src/stores/uiStore';
import { act, installFakeShell, renderUi, screen, useFakeTime, within } from '../harness';

beforeEach(() => useUIStore.setState({ activeSection: 'import', selectedSessionId: null }));

const drop = (zone: HTMLElement, file: File) => act(() => void fireEvent.drop(zone, { dataTransfer: { files: [file], types: ['Files'] } }));

describe('ImportPage', () => {
  it('has the three tabs in order, YouTube first', () => {
    installFakeShell();
    renderUi(<ImportPage />);
    screen.getByRole('heading', { name: 'インポート' });
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['YouTube', '音声ファイル', 'テキスト']);
    expect(tabs[0].getAttribute('aria-selected')).toBe('true');
  });

  it('YouTube: a blank URL, an unavailable video, a check offering tracks and captions, and a second import', async () => {
    let check = 0;
    installFakeShell({
      'POST /imports/youtube/check': () => (check++ === 0
        ? { available: false, reason: 'この動画は非公開です' }
        : {
          available: true, title: '線形代数 第1回', durationSec: 3725, thumbnailUrl: null, videoId: 'abc',
          tracks: [{ languageCode: 'en', language: 'English', isGenerated: true }, { languageCode: 'ja', language: '日本語' }],
          captions: [{ language: 'fr', name: 'Français' }],
        }),
      'POST /imports/youtube': () => Promise.reject('409: {"error":"conflict"}'),
    });
    const { user } = renderUi(<ImportPage />);
    const url = screen.getByLabelText('YouTube URL');
    expect((screen.getByRole('button', { name: '確認' }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(url, '   {Enter}');
    screen.getByText('URLを入力してください');

    await user.clear(url);
    await user.type(url, 'https://youtu.be/abc{Enter}');
    expect((await screen.findByRole('alert')).textContent).toContain('この動画は非公開です');

    await user.click(screen.getByRole('button', { name: '確認' }));
    const card = await screen.findByTestId('youtube-result');
    within(card).getByText('1:02:05');
    within(card).getByText('2言語の字幕が利用可能');
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('セッションタイトル') as HTMLInputElement).value).toBe('線形代数 第1回');
    const language = screen.getByLabelText('字幕言語') as HTMLSelectElement;
    expect(Array.from(language.options, (o) => o.textContent)).toEqual(['English (自動生成)', '日本語']);
    expect(language.value).toBe('ja');
    expect(screen.getByRole('radio', { name: '講義' }).getAttribute('aria-checked')).toBe('true');
    expect((screen.getByLabelText('サムネイルを画像として保存') as HTMLInputElement).checked).toBe(true);

    await user.click(screen.getByRole('button', { name: 'インポートを実行' }));
    expect((await screen.findByRole('alert')).textContent).toContain('この動画は既にインポート済みです');
    expect(useUIStore.getState().activeSection).toBe('import');
  });

  it('YouTube: the progress panel moves on at 2.5 s and 5.5 s while the import runs', async () => {
    const time = useFakeTime();
    let finish: (v: unknown) => void = () => undefined;
    installFakeShell({
      'POST /imports/youtube/check': () => ({ available: true, title: 't', durationSec: 5, videoId: null, tracks: [] }),
      'POST /imports/youtube': () => new Promise((r) => (finish = r)),
    });
    const { user } = renderUi(<ImportPage />);
    await user.type(screen.getByLabelText('YouTube URL'), 'https://youtu.be/x{Enter}');
    await screen.findByText('利用可能な字幕がありません');
    await user.click(screen.getByRole('button', { name: 'インポートを実行' }));
    const panel = screen.getByTestId('import-progress');
    within(panel).getByText('字幕を取得中...');
    await act(() => time.advance(2_500));
    within(panel).getByText('字幕を解析中...');
    await act(() => time.advance(3_000));
    within(panel).getByText('セッションを作成中...');
    await act(async () => {
      finish({ sessionId: 'yt9' });
      await time.flush();
    });
    expect([useUIStore.getState().selectedSessionId, useUIStore.getState().activeSection]).toEqual(['yt9', 'sessions']);
  });

  it('audio: a dropped file that is neither audio nor video is refused; an audio drop fills the title and shows the file', async () => {
    installFakeShell();
    const { user } = renderUi(<ImportPage />);
    await user.click(screen.getByRole('tab', { name: '音声ファイル' }));
    const zone = screen.getByTestId('audio-drop-zone');
    within(zone).getByText('クリックまたはドラッグ&ドロップで音声ファイルを選択');
    const upload = screen.getByRole('button', { name: 'アップロード' }) as HTMLButtonElement;
    expect(upload.disabled).toBe(true);

    drop(zone, new File(['x'], 'notes.txt', { type: 'text/plain' }));
    screen.getByText('音声ファイルまたは動画ファイルを選択してください');
    expect((screen.getByLabelText('セッションタイトル') as HTMLInputElement).value).toBe('');
    expect(upload.disabled).toBe(true);

    drop(zone, new File([new Uint8Array(2048)], '第3回 講義.m4a', { type: 'audio/mp4' }));
    expect(screen.queryByRole('alert')).toBeNull();
    within(zone).getByText('第3回 講義.m4a');
    within(zone).getByText('2.0 KB ・ audio/mp4');
    within(zone).getByText('クリックしてファイルを変更');
    expect((screen.getByLabelText('セッションタイトル') as HTMLInputElement).value).toBe('第3回 講義');
    expect(upload.disabled).toBe(false);
  });

  it('text: the count, the disabled button for a blank text, and a failure in the banner', async () => {
    installFakeShell({ 'POST /sessions': () => Promise.reject('500: {"error":"down"}') });
    const { user } = renderUi(<ImportPage />);
    await user.click(screen.getByRole('tab', { name: 'テキスト' }));
    const button = screen.getByRole('button', { name: 'インポート' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    screen.getByText('0 文字');
    await user.type(screen.getByLabelText('文字起こしテキスト'), '今日の議題は予算です');
    screen.getByText('10 文字');
    await user.click(button);
    expect((await screen.findByRole('alert')).textContent).toContain('テキストを取り込めませんでした。サーバーでエラーが発生しました（500）。');
    expect(useUIStore.getState().activeSection).toBe('import');
  });
});
