// Capture protection where the shell cannot keep windows out of screen capture (its
// bridge says so, as on X11): the shield still switches the kept setting, but neither
// window nor the feature guide claims that anything is hidden, and each says that it cannot.
import assert from 'node:assert/strict';
import { control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

// What would tell the user the windows are hidden: the overlay's badge, the shield's
// "show again" title, the settings card's and the feature guide's promises.
const CLAIMS = ['画面共有から非表示', '画面共有に表示する', '映らなくなります', 'オーバーレイを隠す'];
const CANNOT = 'このシステムでは、ウィンドウを画面キャプチャから隠すことはできません';

// Everything a page shows or names: its text, and the titles and labels of its elements.
const said = (page) =>
  page.evaluate(() => [document.body.innerText, ...[...document.querySelectorAll('[title],[aria-label]')].map((e) => `${e.getAttribute('title') ?? ''} ${e.getAttribute('aria-label') ?? ''}`)].join('\n'));

test('capture protection on a system that cannot hide windows: kept and reported, never claimed', async () => {
  await control(env.service, { users: { nao: { hasUsername: true, username: 'nao' } } });
  let shieldOn = false;
  const native = await signedIn('nao', {
    commands: {
      check_all_translation_models: () => [],
      get_capture_protected: () => shieldOn,
      set_capture_protected: (a) => { shieldOn = a.protected; void native.deliver('overlay-capture-protected', shieldOn); return null; },
    },
  });
  await withBrowser(native, async (main, b) => {
    await b.context.addInitScript(() => { window.__tessaranCanHideFromCapture = false; });
    const overlay = await b.context.newPage();
    await overlay.setViewportSize({ width: 540, height: 560 });
    await overlay.goto(`${env.site.origin}/index.html?view=overlay#overlay`);
    await main.goto(`${env.site.origin}/`);
    await overlay.getByTestId('overlay-app').waitFor({ state: 'attached' });
    await main.getByTestId('app-shell').waitFor();
    await main.waitForFunction(() => window.__tessaranListeners('global-shortcut') > 0);
    await native.deliver('overlay-set-mode', 'expanded');
    await overlay.getByTestId('overlay-command-bar').waitFor();

    // On by the shortcut (the tray item asks the same): the setting is kept and reported.
    await native.deliver('global-shortcut', 'toggle-shield');
    await eventually(() => shieldOn, 'capture protection on');
    await overlay.getByTestId('capture-unsupported').waitFor();
    const shield = overlay.getByRole('button', { name: 'シールドモード (Alt+Shift+S)' });
    await shield.waitFor();
    assert.equal(await overlay.locator('.lucide-shield-off').count(), 0, 'the shield looks as if the windows were hidden');
    await native.deliver('menu-event', 'settings');
    await main.getByTestId('settings-capture').getByRole('switch', { checked: true }).waitFor();
    for (const [page, name] of [[main, 'main'], [overlay, 'overlay']]) {
      const text = await said(page);
      for (const claim of CLAIMS) assert.ok(!text.includes(claim), `the ${name} window says "${claim}"`);
      assert.equal(text.split(CANNOT).length - 1, 1, `the ${name} window says once that it cannot hide windows`);
    }
    await shot(overlay, 'capture-unsupported-overlay', overlay.getByTestId('overlay-app'));
    await shot(main, 'capture-unsupported-settings', main.getByTestId('settings-capture'));
    // The feature guide's overlay tab gives the same answer.
    await main.getByRole('button', { name: '機能ガイド' }).click();
    const guide = main.getByTestId('feature-guide');
    await guide.getByRole('button', { name: 'オーバーレイ' }).click();
    await guide.getByRole('heading', { name: 'オーバーレイ' }).waitFor();
    const guideText = await guide.innerText();
    for (const claim of CLAIMS) assert.ok(!guideText.includes(claim), `the feature guide says "${claim}"`);
    assert.ok(guideText.includes(CANNOT), 'the feature guide says that it cannot hide windows');
    await shot(main, 'capture-unsupported-guide', guide);
    await main.keyboard.press('Escape');

    // Off again from the overlay's shield: the notice goes with the setting.
    await shield.click();
    await eventually(() => !shieldOn, 'capture protection off');
    await overlay.getByTestId('capture-unsupported').waitFor({ state: 'detached' });
  });
});
