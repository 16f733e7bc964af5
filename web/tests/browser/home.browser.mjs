// The home screen against the stand-in: the recent sessions when their read fails; the record button in place.
import assert from 'node:assert/strict';
import { control, env, shot, signedIn, test, withBrowser } from './harness.mjs';
import { walkFailedReads } from './failedReads.mjs';

test('a failed read of the recent sessions is shown in their place, with 再試行', async () => {
  await control(env.service, {
    users: { mio: { hasUsername: true, username: 'mio' } },
    seed: { sessions: [{ owner: 'mio', id: 'recent-1', title: '週次定例の振り返り' }] },
  });
  const native = await signedIn('mio');
  await withBrowser(native, async (page) => {
    await walkFailedReads(page, {
      screen: 'home',
      path: '/sessions',
      open: async (p) => {
        await p.goto(`${env.site.origin}/`);
        const home = p.getByTestId('home');
        await home.waitFor();
        return home;
      },
      title: '最近のセッションを読み込めませんでした',
      empty: 'セッションがありません',
      content: '週次定例の振り返り',
    });
  });
});

test('the record button stays where it was pressed while the recording runs, in each mode', async () => {
  await control(env.service, { users: { mio: { hasUsername: true, username: 'mio' } } });
  const native = await signedIn('mio', {
    commands: {
      check_all_translation_models: () => [{ language: 'multilingual', isReady: true, modelDir: '/models/multi', modelType: 'offlineSenseVoice' }],
      load_translation_model: () => null,
      stop_recording: () => ({ micPath: '', systemPath: null, mixedPath: null }),
    },
  });
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${env.site.origin}/`);
    const home = page.getByTestId('home');
    const button = home.getByTestId('record-button');
    await home.getByText('セッションがありません').waitFor();
    const moved = [];
    for (const mode of [/講義/, /翻訳/]) {
      await home.getByRole('radio', { name: mode }).click();
      const centre = async () => (({ x, y, width, height }) => [x + width / 2, y + height / 2])(await button.boundingBox());
      const before = await centre();
      await button.click();
      await home.getByRole('button', { name: '録音を停止' }).waitFor();
      const during = await centre();
      if (during.some((v, i) => Math.abs(v - before[i]) > 0.5)) moved.push(`${mode}: from ${before} to ${during}`);
      await shot(page, `home-recording-button-${mode.source}`);
      await button.click();
      await home.getByRole('button', { name: '録音を開始' }).waitFor();
      await page.getByRole('dialog').getByRole('button', { name: '保存せず削除' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: '削除する' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await page.getByTestId('sidebar').getByRole('button', { name: /ホーム/ }).click();
    }
    assert.deepEqual(moved, []);
  });
});
