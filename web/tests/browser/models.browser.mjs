// The speech model's download in the shell's banner, and the settings screen's model rows.
import assert from 'node:assert/strict';
import { control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

/** A command reply that the test releases: `open(value)` resolves it, `fail(text)` rejects it. */
function gate() {
  let open;
  let fail;
  const promise = new Promise((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const progress = (percent, fileName = 'model-download.tar.bz2') => ({
  fileName, fileIndex: 0, totalFiles: 2, bytesDownloaded: 0, totalBytes: null, percent,
});

const listeners = (page, event) => page.evaluate((e) => window.__tessaranListeners(e), event);
const barWidth = (locator) => locator.locator('div').first().evaluate((el) => el.style.width);

const SPEECH_DIR = '/models/sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01';

test('a missing speech model downloads with its progress in the banner, then is loaded', async () => {
  await control(env.service, { users: { mika: { hasUsername: true, username: 'mika' } } });
  const download = gate();
  const native = await signedIn('mika', {
    commands: {
      check_model_status: () => ({ isReady: false, missingFiles: ['tokens.txt'], modelDir: SPEECH_DIR }),
      download_model: () => download.promise,
      load_sherpa_model: () => true,
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const banner = page.getByTestId('model-banner');
    await banner.getByText('音声認識モデルをダウンロード中…').waitFor();
    await banner.getByText('…', { exact: true }).waitFor();
    assert.equal(await listeners(page, 'model-download-progress'), 1);
    const bar = banner.getByRole('progressbar');
    assert.equal(await barWidth(bar), '2%');
    await shot(page, 'model-banner-start');

    await native.deliver('model-download-progress', progress(37.6));
    await banner.getByText('38%').waitFor();
    assert.equal(await barWidth(bar), '37.6%');
    await shot(page, 'model-banner-progress');

    await native.deliver('model-download-progress', { ...progress(50), fileName: '展開中...', fileIndex: 1 });
    await banner.getByText('50%').waitFor();
    download.open(SPEECH_DIR);
    await banner.waitFor({ state: 'detached' });
    await eventually(() => native.state.calls.some((c) => c.cmd === 'load_sherpa_model' && c.args.modelDir === SPEECH_DIR), 'the model load');
    assert.equal(await listeners(page, 'model-download-progress'), 0);
    assert.equal(native.state.calls.filter((c) => c.cmd === 'download_model').length, 1);
  });
});

test('a failed speech model download shows its reason with "再試行" and "閉じる"; the retry succeeds', async () => {
  await control(env.service, { users: { nao: { hasUsername: true, username: 'nao' } } });
  const tries = [gate(), gate()];
  let n = 0;
  const native = await signedIn('nao', {
    commands: {
      check_model_status: () => ({ isReady: false, missingFiles: ['tokens.txt'], modelDir: SPEECH_DIR }),
      download_model: () => tries[n++].promise,
      load_sherpa_model: () => true,
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('model-banner').waitFor();
    await native.deliver('model-download-progress', progress(12));
    tries[0].fail('Download failed: HTTP 404 Not Found');
    const alert = page.getByRole('alert').filter({ hasText: 'モデルダウンロードに失敗しました: Download failed: HTTP 404 Not Found' });
    await alert.waitFor();
    await alert.getByRole('button', { name: '再試行' }).waitFor();
    await alert.getByRole('button', { name: '閉じる' }).waitFor();
    assert.equal(await listeners(page, 'model-download-progress'), 0);
    await shot(page, 'model-banner-error');

    await alert.getByRole('button', { name: '再試行' }).click();
    const banner = page.getByTestId('model-banner');
    await banner.getByText('…', { exact: true }).waitFor();
    await native.deliver('model-download-progress', progress(80));
    await banner.getByText('80%').waitFor();
    tries[1].open(SPEECH_DIR);
    await banner.waitFor({ state: 'detached' });
    await eventually(() => native.state.calls.some((c) => c.cmd === 'load_sherpa_model'), 'the model load');
    assert.equal(await page.getByRole('alert').count(), 0);
  });
});

const TRANSLATION = {
  language: 'multilingual', displayName: '多言語音声認識モデル (SenseVoice)', modelType: 'offlineSenseVoice', approxSizeMB: 234,
  missingFiles: ['model.int8.onnx', 'tokens.txt'], installedBytes: null, isReady: false, modelDir: '/models/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17',
};
const GEMMA_MISSING = {
  isReady: false, modelPath: null, mmprojPath: null, modelVariant: null, installedBytes: 0,
  missingFiles: ['gemma-4-E2B-it-Q4_0.gguf', 'mmproj-gemma-4-e2b-it-q4_0.gguf'],
  modelFilename: 'gemma-4-E2B-it-Q4_0.gguf', mmprojFilename: 'mmproj-gemma-4-e2b-it-q4_0.gguf', canDelete: false,
};

test('the settings rows: download with progress, cancellation, installed sizes, a shared local model', async () => {
  const state = { translation: TRANSLATION, gemma: GEMMA_MISSING };
  const translationDownloads = [];
  const native = await signedIn('rin', {
    commands: {
      check_all_translation_models: () => [state.translation],
      download_translation_model: () => {
        const g = gate();
        translationDownloads.push(g);
        return g.promise;
      },
      cancel_translation_download: () => {
        translationDownloads.at(-1).fail('Download cancelled');
        return true;
      },
      delete_translation_model: () => true,
      gemma_model_status: () => state.gemma,
    },
  });
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 900, height: 640 });
    await page.goto(`${env.site.origin}/tests/browser/gallery/models.html`);
    const translation = page.getByTestId('translation-model-multilingual');
    const local = page.getByTestId('local-model');
    await translation.getByText('約234MB').waitFor();
    await local.getByText('不足ファイル: gemma-4-E2B-it-Q4_0.gguf, mmproj-gemma-4-e2b-it-q4_0.gguf').waitFor();
    await local.getByText('約3.0GB + 336MB').waitFor();
    await shot(page, 'model-settings-missing');

    await translation.getByRole('button', { name: 'ダウンロード' }).click();
    await translation.getByText('ダウンロード中 0%').waitFor();
    await eventually(async () => (await listeners(page, 'translation-model-download-progress')) === 1, 'the progress listener');
    await native.deliver('translation-model-download-progress', { language: 'multilingual', ...progress(41.5, 'model.int8.onnx') });
    await native.deliver('translation-model-download-progress', { language: 'en', ...progress(90, 'model.int8.onnx') });
    await translation.getByText('ダウンロード中 42%').waitFor();
    assert.equal(await barWidth(translation.getByRole('progressbar')), '41.5%');
    await shot(page, 'model-settings-downloading');

    await translation.getByRole('button', { name: 'キャンセル' }).click();
    await page.getByRole('alert').filter({ hasText: 'Download cancelled' }).waitFor();
    await translation.getByText('約234MB').waitFor();
    assert.equal(await listeners(page, 'translation-model-download-progress'), 0);
    await shot(page, 'model-settings-cancelled');

    await translation.getByRole('button', { name: 'ダウンロード' }).click();
    await translation.getByText('ダウンロード中 0%').waitFor();
    state.translation = { ...TRANSLATION, isReady: true, missingFiles: [], installedBytes: 245_366_784 };
    translationDownloads.at(-1).open(TRANSLATION.modelDir);
    await translation.getByText('インストール済み・234.0 MB').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);

    state.gemma = {
      ...GEMMA_MISSING, isReady: true, modelVariant: 'Q4_K_M', installedBytes: 3_355_443_200, missingFiles: [],
      modelPath: '/home/rin/Library/Application Support/Tessaran/models/gemma-4-E2B-it-Q4_K_M.gguf',
      mmprojPath: '/home/rin/Library/Application Support/Tessaran/models/mmproj-F16.gguf',
    };
    await page.reload();
    await local.getByText('共有フォルダのモデルを使用中').waitFor();
    await local.getByText('Gemma 4 E2B (Q4_K_M)').waitFor();
    await local.getByText('インストール済み・3200.0 MB').waitFor();
    assert.equal(await local.getByRole('button').count(), 0);
    await translation.getByRole('button', { name: 'モデルを削除' }).click();
    await translation.getByRole('button', { name: '戻る' }).waitFor();
    await shot(page, 'model-settings-installed');
    await page.evaluate(() => {
      document.documentElement.classList.add('dark');
      return Promise.all(document.getAnimations().map((a) => a.finished));
    });
    await shot(page, 'model-settings-installed-dark');

    state.translation = TRANSLATION;
    await translation.getByRole('button', { name: '削除', exact: true }).click();
    await translation.getByText('約234MB').waitFor();
    assert.deepEqual(native.state.calls.filter((c) => c.cmd === 'delete_translation_model').map((c) => c.args), [{ language: 'multilingual' }]);
  });
});
