// The shared widgets (src/ui/) in every variant and size, light and dark.
import assert from 'node:assert/strict';
import { createNative, env, shot, test, withBrowser } from './harness.mjs';

test('widget gallery: variants, sizes and states in light and dark', async () => {
  await withBrowser(createNative(env.service), async (page) => {
    await page.setViewportSize({ width: 1280, height: 1080 });
    for (const theme of ['light', 'dark']) {
      await page.goto(`${env.site.origin}/tests/browser/gallery/widgets.html`);
      if (theme === 'dark') await page.evaluate(() => document.documentElement.classList.add('dark'));
      await page.getByTestId('gallery').waitFor();
      const heights = await page.getByTestId('buttons-primary').getByRole('button').evaluateAll((bs) => bs.slice(0, 3).map((b) => b.getBoundingClientRect().height));
      assert.deepEqual(heights, [32, 40, 48]);
      assert.equal(await page.getByRole('button', { name: '保存中…' }).first().getAttribute('aria-busy'), 'true');
      await page.getByText('<b>HTML</b> はテキストのまま表示されます。').waitFor();
      await shot(page, `widgets-${theme}`);
      const cards = page.getByTestId('session-cards');
      await cards.scrollIntoViewIfNeeded();
      assert.deepEqual(await cards.getByRole('img').evaluateAll((dots) => dots.map((d) => d.getAttribute('aria-label'))),
        ['完了', '録音中', '文字起こし済み', '作成済み', '録音完了', 'エラー', 'archived']);
      await shot(page, `session-cards-${theme}`, cards);
    }
  });
});
