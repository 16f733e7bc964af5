import { beforeEach, describe, expect, it } from 'vitest';
import { ModelBanner } from '../../../src/features/models/ModelBanner';
import { TranslationModelSection } from '../../../src/features/models/components/TranslationModelSection';
import { LocalModelSection } from '../../../src/features/models/components/LocalModelSection';
import { useModelStore } from '../../../src/stores/modelStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { useGemmaModel } from '../../../src/stores/gemmaModelStore';
import { act, installFakeShell, renderUi, screen, waitFor, within } from '../harness';

beforeEach(() => {
  useModelStore.setState(useModelStore.getInitialState());
  useTranslationModelStore.setState(useTranslationModelStore.getInitialState());
  useGemmaModel.setState(useGemmaModel.getInitialState());
});

const bar = () => screen.getByRole('progressbar').firstElementChild as HTMLElement;

describe('ModelBanner', () => {
  it('shows nothing, then the progress ("…" at 0, at least 2 % wide), then nothing once ready', () => {
    const { container } = renderUi(<ModelBanner />);
    expect(container.innerHTML).toBe('');
    act(() => useModelStore.setState({ isDownloading: true }));
    screen.getByText('音声認識モデルをダウンロード中…');
    screen.getByText('…');
    expect(bar().style.width).toBe('2%');
    act(() => useModelStore.setState({ downloadPercent: 63.4 }));
    screen.getByText('63%');
    expect(bar().style.width).toBe('63.4%');
    act(() => useModelStore.setState({ isDownloading: false, downloadPercent: 100, isModelReady: true }));
    expect(container.innerHTML).toBe('');
  });

  it('a failure shows its reason with "再試行", which downloads again, and "閉じる"', async () => {
    const shell = installFakeShell();
    let tries = 0;
    shell.handle('download_model', () => (++tries === 1 ? Promise.reject('Download failed: HTTP 404 Not Found') : '/models/speech'));
    shell.handle('load_sherpa_model', () => true);
    void useModelStore.getState().retryDownload();
    const { user } = renderUi(<ModelBanner />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('モデルダウンロードに失敗しました: Download failed: HTTP 404 Not Found');
    await user.click(within(alert).getByRole('button', { name: '再試行' }));
    await waitFor(() => expect(useModelStore.getState().isModelReady).toBe(true));
    expect(tries).toBe(2);
    expect(screen.queryByRole('alert')).toBeNull();

    act(() => useModelStore.setState({ downloadError: 'disk full' }));
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(useModelStore.getState().downloadError).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

const TRANSLATION = {
  language: 'multilingual', displayName: '多言語音声認識モデル (SenseVoice)', modelType: 'offlineSenseVoice', approxSizeMB: 234,
  missingFiles: ['model.int8.onnx', 'tokens.txt'], installedBytes: null, isReady: false, modelDir: '/models/sense-voice',
};

describe('TranslationModelSection', () => {
  it('refreshes at mount and offers download, cancel, and deletion behind "削除"/"戻る"', async () => {
    const shell = installFakeShell();
    let model = TRANSLATION;
    let finish: (v: string | PromiseLike<string>) => void = () => undefined;
    shell
      .handle('check_all_translation_models', () => [model])
      .handle('download_translation_model', () => new Promise<string>((r) => (finish = r)))
      .handle('delete_translation_model', () => true);
    const { user } = renderUi(<TranslationModelSection />);
    const row = await screen.findByTestId('translation-model-multilingual');
    screen.getByRole('heading', { name: '翻訳モデル' });
    expect(row.textContent).toContain('🌐多言語音声認識モデル (SenseVoice)約234MB');

    await user.click(within(row).getByRole('button', { name: 'ダウンロード' }));
    await waitFor(() => expect(shell.listenerCount('translation-model-download-progress')).toBe(1));
    act(() => shell.fire('translation-model-download-progress', { language: 'multilingual', fileName: 'model.int8.onnx', fileIndex: 0, totalFiles: 2, bytesDownloaded: 1, totalBytes: 2, percent: 24.6 }));
    expect(row.textContent).toContain('ダウンロード中 25%');
    expect(within(row).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    within(row).getByRole('button', { name: 'キャンセル' });

    model = { ...TRANSLATION, isReady: true, missingFiles: [], installedBytes: 245_366_784 } as never;
    await act(async () => finish('/models/sense-voice'));
    await waitFor(() => expect(row.textContent).toContain('インストール済み・234.0 MB'));
    await user.click(within(row).getByRole('button', { name: 'モデルを削除' }));
    await user.click(within(row).getByRole('button', { name: '戻る' }));
    await user.click(within(row).getByRole('button', { name: 'モデルを削除' }));
    model = TRANSLATION;
    await user.click(within(row).getByRole('button', { name: '削除' }));
    await waitFor(() => expect(row.textContent).toContain('約234MB'));
    expect(shell.calls.filter((c) => c.cmd === 'delete_translation_model')).toHaveLength(1);
  });

  it('shows the download error in a red box', async () => {
    installFakeShell().handle('check_all_translation_models', () => [TRANSLATION]);
    useTranslationModelStore.setState({ downloadError: 'Download cancelled' });
    renderUi(<TranslationModelSection />);
    expect((await screen.findByRole('alert')).textContent).toContain('Download cancelled');
  });
});

const GEMMA = {
  isReady: true, modelPath: '/shared/gemma-4-E2B-it-Q4_K_M.gguf', mmprojPath: '/shared/mmproj-F16.gguf', modelVariant: 'Q4_K_M' as const,
  installedBytes: 512_000, missingFiles: [], modelFilename: 'gemma-4-E2B-it-Q4_0.gguf', mmprojFilename: 'mmproj-gemma-4-e2b-it-q4_0.gguf', canDelete: false,
};

describe('LocalModelSection', () => {
  it('a model in a shared folder is in use and cannot be deleted; one of ours can', async () => {
    const shell = installFakeShell();
    let status = GEMMA;
    shell.handle('gemma_model_status', () => status).handle('delete_gemma_model', () => true);
    const { user } = renderUi(<LocalModelSection />);
    const section = await screen.findByTestId('local-model');
    await waitFor(() => expect(section.textContent).toContain('共有フォルダのモデルを使用中'));
    expect(section.textContent).toContain('Gemma 4 E2B (Q4_K_M)インストール済み・500 KB');
    expect(section.textContent).toContain('画面要約は画像入力が必要なため、モデル本体と mmproj の両方が必要です');
    expect(within(section).queryByRole('button')).toBeNull();

    status = { ...GEMMA, canDelete: true };
    await act(() => useGemmaModel.getState().refresh());
    await user.click(within(section).getByRole('button', { name: '削除' }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(['gemma_model_status', 'gemma_model_status', 'delete_gemma_model', 'gemma_model_status']);
  });

  it('a missing model lists its files and offers the download', async () => {
    const shell = installFakeShell();
    let fail: (e: unknown) => void = () => undefined;
    shell
      .handle('gemma_model_status', () => ({ ...GEMMA, isReady: false, canDelete: false, modelVariant: null, missingFiles: ['gemma-4-E2B-it-Q4_0.gguf', 'mmproj-gemma-4-e2b-it-q4_0.gguf'], installedBytes: 0 }))
      .handle('download_gemma_model', () => new Promise<string>((_, reject) => (fail = reject)));
    const { user } = renderUi(<LocalModelSection />);
    const section = await screen.findByTestId('local-model');
    await waitFor(() => expect(section.textContent).toContain('不足ファイル: gemma-4-E2B-it-Q4_0.gguf, mmproj-gemma-4-e2b-it-q4_0.gguf'));
    expect(section.textContent).toContain('Gemma 4 E2B (Q4_0)約3.0GB + 336MB');
    await user.click(within(section).getByRole('button', { name: 'ダウンロード' }));
    expect(section.textContent).toContain('ダウンロード中 0%');
    within(section).getByRole('button', { name: 'キャンセル' });
    expect(section.textContent).not.toContain('不足ファイル');
    await act(async () => fail('Download interrupted for gemma-4-E2B-it-Q4_0.gguf: connection reset'));
    expect((await within(section).findByRole('alert')).textContent).toBe('Download interrupted for gemma-4-E2B-it-Q4_0.gguf: connection reset');
  });
});
