// The overlay window's role and its transparent document.
import assert from 'node:assert/strict';
import { env, eventually, signedIn, test, withBrowser } from './harness.mjs';

test('overlay role from "?view=overlay#overlay" and from the window label', async () => {
  const native = await signedIn('olive');
  await withBrowser(native, async (page, b) => {
    await b.context.addInitScript(() => localStorage.setItem('tessaran-theme', 'light'));
    for (const [url, label] of [['/index.html?view=overlay#overlay', undefined], ['/index.html', 'overlay']]) {
      if (label) await b.context.addInitScript(() => { window.__tessaranLabel = 'overlay'; });
      await page.goto(`${env.site.origin}${url}`);
      await page.getByTestId('overlay-app').waitFor({ state: 'attached' });
      const doc = await page.evaluate(() => ({
        overlay: document.documentElement.hasAttribute('data-overlay'),
        dark: document.documentElement.classList.contains('dark'),
        bodyClass: document.body.className,
        bodyBg: getComputedStyle(document.body).backgroundColor,
        htmlBg: getComputedStyle(document.documentElement).backgroundColor,
        rootBg: getComputedStyle(document.getElementById('root')).backgroundColor,
      }));
      assert.deepEqual(doc, { overlay: true, dark: true, bodyClass: '', bodyBg: 'rgba(0, 0, 0, 0)', htmlBg: 'rgba(0, 0, 0, 0)', rootBg: 'rgba(0, 0, 0, 0)' }, url);
      // Hidden until there is something to show: a one-pixel strip that clicks pass through.
      const windowOps = () => native.state.shellCalls.filter((c) => c.op.startsWith('window.'));
      await eventually(() => windowOps().length >= 3, `the overlay's window operations (${url})`);
      assert.deepEqual(windowOps(), [
        { op: 'window.show', args: {} },
        { op: 'window.setSize', args: { width: 540, height: 1 } },
        { op: 'window.setIgnoreCursorEvents', args: { ignore: true } },
      ], url);
      native.state.shellCalls.length = 0;
    }
    assert.deepEqual(native.state.calls.filter((c) => c.cmd !== 'set_api_base_url').map((c) => c.cmd), []);
  });
});
