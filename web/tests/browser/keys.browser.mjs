// Keys and focus in the main window: Escape reaches the topmost layer only (menus,
// dialogs, the enlarged image, the guide, the palette), the detail pane closes only when
// nothing is above it, and memo text typed and not saved outlives every close; a
// recording started and stopped with the keyboard alone, its save dialog holding the focus.
import assert from 'node:assert/strict';
import { control, env, eventually, openFromLibrary, png, shot, signedIn, test, withBrowser } from './harness.mjs';

const SESSION = { owner: 'erin', id: 's-keys', title: '週次定例', mode: 'meeting', createdAt: new Date().toISOString(), notes: '' };
const MEMO = '次回までに見積もりを出す（未保存）';

/** Whether the focused element is inside the element matched by `selector`. */
const focusIn = (page, selector) => page.evaluate((s) => Boolean(document.querySelector(s)?.contains(document.activeElement)), selector);
const focusedText = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el ? el.getAttribute('aria-label') || el.textContent?.trim() || el.tagName : null;
});

test('Escape closes each layer over the detail pane alone; the unsaved memo survives, also the pane closing', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [SESSION] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1440, height: 1000 });
    const pane = await openFromLibrary(page, 's-keys', '週次定例');
    await pane.getByRole('tab', { name: 'メモ' }).click();
    const memo = pane.getByRole('textbox', { name: 'メモ' });
    await pane.getByTestId('memo-image-input').setInputFiles({ name: 'board.png', mimeType: 'image/png', buffer: png(320, 200, [40, 110, 200], [250, 220, 120]) });
    await pane.getByRole('button', { name: '画像を拡大表示' }).waitFor();
    await memo.fill(MEMO);
    const title = pane.getByRole('heading', { level: 1 });

    const more = () => pane.getByRole('button', { name: 'その他' }).click();
    const fromMenu = (item) => async () => {
      await more();
      await page.getByRole('menuitem', { name: item }).click();
    };
    const layers = [
      ['more-menu', more, page.getByRole('menu', { name: 'その他' })],
      ['folder-menu', () => pane.getByTestId('folder-chip').click(), page.getByRole('menu', { name: 'フォルダに移動' })],
      ['share-menu', fromMenu('共有'), page.getByTestId('share-popover')],
      ['export-dialog', fromMenu('エクスポート'), page.getByTestId('export-dialog')],
      ['delete-question', fromMenu('削除'), page.getByTestId('confirm-dialog')],
      ['enlarged-image', () => pane.getByRole('button', { name: '画像を拡大表示' }).click(), page.getByTestId('memo-lightbox')],
      ['feature-guide', () => page.getByTitle('機能ガイド').click(), page.getByTestId('feature-guide')],
      ['search-palette', () => page.keyboard.press('Control+k'), page.getByTestId('search-palette')],
    ];
    assert.equal(await pane.getByRole('button', { name: 'その他' }).getAttribute('title'), 'その他');
    for (const [name, open, layer] of layers) {
      await title.click();
      await open();
      await layer.waitFor();
      // No tooltip of the button over the menu it opened.
      if (name === 'more-menu') assert.equal(await pane.getByRole('button', { name: 'その他' }).getAttribute('title'), null);
      await shot(page, `keys-layer-${name}`);
      await page.keyboard.press('Escape');
      await layer.waitFor({ state: 'detached' });
      assert.equal(await pane.isVisible(), true, `the pane after Escape on ${name}`);
      assert.equal(await memo.inputValue(), MEMO, `the memo after Escape on ${name}`);
    }

    // In the memo field Escape is the field's; outside it, with nothing above, it closes the pane.
    await memo.focus();
    await page.keyboard.press('Escape');
    assert.equal(await pane.isVisible(), true);
    await title.click();
    await page.keyboard.press('Escape');
    await pane.waitFor({ state: 'detached' });

    // Opened again, even after a reload of the window, the memo holds what was typed.
    await page.reload();
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    await page.getByTestId('library-wide').locator('[data-session-id="s-keys"]').click();
    await page.getByTestId('detail-pane').getByRole('tab', { name: 'メモ' }).click();
    await eventually(async () => (await page.getByTestId('detail-pane').getByRole('textbox', { name: 'メモ' }).inputValue()) === MEMO, 'the kept memo');
    await shot(page, 'keys-memo-kept');
  });
});

test('with the keyboard alone: Enter starts and stops a recording, the save dialog takes the focus and keeps Tab and Escape, and gives it back to the page', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { folders: [{ owner: 'erin', id: 'f-lab', name: '研究室ゼミ', updatedAt: '2025-04-01T00:00:00Z' }] },
  });
  const native = await signedIn('erin', {
    commands: {
      check_all_translation_models: () => [],
      stop_recording: () => ({ micPath: '/rec/k_mic.wav', systemPath: null, mixedPath: null }),
      cache_audio: () => '/cache/k.wav',
      start_background_upload: () => null,
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const home = page.getByTestId('home');
    await home.getByText('セッションがありません').waitFor();
    const button = home.getByTestId('record-button');
    await button.focus();
    await page.keyboard.press('Enter');
    await home.getByRole('button', { name: '録音を停止' }).waitFor();
    assert.equal(await focusIn(page, '[data-testid="record-button"]'), true, 'the button keeps the focus once it is the stop button');
    await native.deliver('stt-transcript', { type: 'final', text: 'キーボードだけで録音を止めて保存します。', source: 'ondevice' });
    await page.keyboard.press('Enter');

    const dialog = page.getByRole('dialog', { name: '保存先フォルダを選択してください' });
    await dialog.getByRole('radio', { name: /研究室ゼミ/ }).waitFor();
    const inDialog = () => focusIn(page, '[data-testid="save-to-folder-dialog"]');
    await eventually(inDialog, 'the dialog to take the focus');
    const seen = new Set();
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(i % 4 === 3 ? 'Shift+Tab' : 'Tab');
      assert.equal(await inDialog(), true, `Tab ${i + 1} stays in the dialog`);
      seen.add(await focusedText(page));
    }
    assert.ok(seen.has('保存して続ける'), `Tab reaches the save button: ${[...seen].join(', ')}`);
    // Escape has nothing to close: the dialog stays, and so does what is behind it.
    const pane = page.getByTestId('detail-pane');
    await pane.waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await inDialog(), true);
    assert.equal(await pane.isVisible(), true, 'the pane behind the dialog');

    // To the save button and Enter.
    for (let i = 0; i < 10 && (await focusedText(page)) !== '保存して続ける'; i++) await page.keyboard.press('Tab');
    await shot(page, 'keys-save-dialog-focus');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await pane.waitFor();
    // The record button that had the focus went with home: the focus stays in the page,
    // in the main content, and Tab goes on from there.
    await eventually(() => focusIn(page, '#main-content'), 'the focus in the main content after the dialog');
    await page.keyboard.press('Tab');
    assert.equal(await focusIn(page, '#main-content'), true, `Tab after the dialog: ${await focusedText(page)}`);
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'main-content', 'Tab moved on');
  });
});
