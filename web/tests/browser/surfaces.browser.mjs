// What lies over the page in both themes: the dialogs (save to folder, delete question,
// feature guide, search palette), the menus and popovers and the transcript's speaker
// filter are opaque (nothing of the page behind shows through them) and drawn in the
// palette's card colour, the dark theme's as the light one's.
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { control, env, eventually, openFromLibrary, pngPixels, shot, signedIn, test, withBrowser } from './harness.mjs';

const NOW = new Date().toISOString();
const LINE = '予算と採用計画について、前回の議論を踏まえて今日の結論を出します。';
const turn = (i) => ({ id: `t${i}`, stableKey: `k${i}`, speakerLabel: i % 2 ? '佐藤' : '田中', startMs: i * 10_000, endMs: i * 10_000 + 9000, text: `${i}. ${LINE.repeat(3)}` });
const TURNS = Array.from({ length: 12 }, (_, i) => turn(i + 1));
const SESSIONS = Array.from({ length: 8 }, (_, i) => ({
  owner: 'sora', id: `s-${i + 1}`, title: `週次定例 第${i + 1}回 - ${LINE}`, mode: 'meeting', createdAt: NOW, endedAt: NOW, audioSeconds: 130,
  turns: TURNS, transcript: TURNS.map((t) => t.text).join('\n'),
}));

// The card's colour of each theme as it shows over the page: white; the dark card
// (rgba(24, 26, 30, .88)) over the dark page (#0f1113).
const SURFACE = { light: [255, 255, 255], dark: [23, 25, 29] };

/** The colour most of the image shows, as [r, g, b]. */
function mostShown(image) {
  const { width, height, rgb } = pngPixels(image);
  const counts = new Map();
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) counts.set(rgb(x, y), (counts.get(rgb(x, y)) ?? 0) + 1);
  const [hex] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

/** How far two screenshots of one size differ at most in one colour channel of one pixel. */
function farthest(a, b) {
  const [x, y] = [pngPixels(a), pngPixels(b)];
  let most = 0;
  for (let r = 0; r < x.height; r++) {
    for (let c = 0; c < x.width; c++) {
      const [p, q] = [x.rgb(c, r), y.rgb(c, r)];
      for (const k of [0, 2, 4]) most = Math.max(most, Math.abs(parseInt(p.slice(k, k + 2), 16) - parseInt(q.slice(k, k + 2), 16)));
    }
  }
  return most;
}

/**
 * `locator` looks the same when everything behind it turns magenta (a text's edges may
 * be smoothed a shade apart), and most of it is the theme's card colour. `whole`: the
 * box of the surface with what it draws over itself (a field and its chevron).
 */
async function opaque(page, theme, name, locator, found, whole = locator) {
  await locator.waitFor();
  // Inside the border, and clear of the rounded corners' columns.
  const radius = Math.ceil(await locator.evaluate((el) => parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0)) + 2;
  // At rest (its transitions over, what it loads shown): the same box and picture twice in a row.
  let clip = null;
  let before = null;
  await eventually(async () => {
    const box = await locator.boundingBox();
    const now = { x: Math.ceil(box.x) + radius, y: Math.ceil(box.y) + 2, width: Math.floor(box.width) - 2 * radius, height: Math.floor(box.height) - 4 };
    const picture = await page.screenshot({ clip: now });
    const still = isDeepStrictEqual(now, clip) && picture.equals(before);
    [clip, before] = [now, picture];
    return still;
  }, `the ${theme} ${name} at rest`);
  // Every other box of the page, the surface's own parents included, takes a magenta background.
  await whole.evaluate((el) => {
    el.setAttribute('data-probe-surface', '');
    const style = document.createElement('style');
    style.id = 'probe-behind';
    style.textContent = ':not([data-probe-surface]):not([data-probe-surface] *) { background: #ff00ff !important; }';
    document.head.append(style);
  });
  const after = await page.screenshot({ clip });
  await whole.evaluate((el) => {
    el.removeAttribute('data-probe-surface');
    document.getElementById('probe-behind').remove();
  });
  // Magenta behind a card of 88 % would show by some 28 levels.
  const apart = farthest(before, after);
  if (apart > 6) found.push(`${theme} ${name}: the page behind shows through (${apart} levels)`);
  const colour = mostShown(before);
  if (colour.some((c, i) => Math.abs(c - SURFACE[theme][i]) > 2)) found.push(`${theme} ${name}: rgb(${colour}) instead of the card's rgb(${SURFACE[theme]})`);
  await shot(page, `surface-${theme}-${name.replace(/[^a-z]+/g, '-')}`);
}

test('dialogs, menus, popovers and the speaker filter are opaque and of the palette in both themes', async () => {
  await control(env.service, {
    users: { sora: { hasUsername: true, username: 'sora' } },
    seed: { sessions: SESSIONS, folders: [{ owner: 'sora', id: 'f-weekly', name: '週次定例', updatedAt: '2025-04-01T00:00:00Z' }] },
  });
  const native = await signedIn('sora');
  const found = [];
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme });
      const pane = await openFromLibrary(page, 's-1', SESSIONS[0].title);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark');

      await pane.getByRole('tab', { name: '文字起こし' }).click();
      const speaker = pane.getByRole('combobox', { name: '話者' });
      await opaque(page, theme, 'speaker filter', speaker, found, speaker.locator('..'));
      const option = await speaker.locator('option').first().evaluate((o) => [getComputedStyle(o).color, getComputedStyle(o).backgroundColor]);
      const field = await speaker.evaluate((s) => getComputedStyle(s).color);
      assert.equal(option[0], field, `${theme}: the speaker choices are in the field's text colour`);

      await pane.getByRole('button', { name: 'その他' }).click();
      await opaque(page, theme, 'other menu', page.getByRole('menu', { name: 'その他' }), found);
      await page.getByRole('menuitem', { name: '共有' }).click();
      // Pictured once its link is made (the popover changes then).
      const share = page.getByTestId('share-popover');
      await eventually(() => share.getByRole('menuitem', { name: /^リンクをコピー/ }).isEnabled(), 'the share link to be made');
      await opaque(page, theme, 'share popover', share, found);
      await page.keyboard.press('Escape');
      await pane.getByTestId('folder-chip').click();
      await opaque(page, theme, 'folder menu', page.getByRole('menu', { name: 'フォルダに移動' }), found);
      await page.keyboard.press('Escape');

      await pane.getByRole('button', { name: 'その他' }).click();
      await page.getByRole('menuitem', { name: '削除' }).click();
      await opaque(page, theme, 'delete question', page.getByRole('alertdialog', { name: 'このセッションを削除しますか?' }), found);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: '機能ガイド' }).click();
      await opaque(page, theme, 'feature guide', page.getByRole('dialog', { name: '機能ガイド' }), found);
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+k');
      const palette = page.getByTestId('search-palette');
      await palette.getByRole('textbox').fill('週次');
      await palette.getByText(SESSIONS[1].title).first().waitFor();
      await opaque(page, theme, 'search palette', palette, found);
      await page.keyboard.press('Escape');

      // The library's row menu asks where to keep a session, as after a recording.
      await page.getByTestId('session-row').first().click({ button: 'right' });
      const save = page.getByRole('dialog', { name: '保存先フォルダを選択してください' });
      await save.getByRole('radio', { name: /週次定例/ }).waitFor();
      await opaque(page, theme, 'save to folder', save, found);
    }
  });
  assert.deepEqual(found, []);
});
