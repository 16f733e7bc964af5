// Heights that the backend's texts cannot stretch: the status banner (also in the narrow
// list beside an open session), the maintenance screen's first screenful, the session
// detail's header fields, and the update banner, whose release notes are Markdown.
import assert from 'node:assert/strict';
import { control, env, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

const NOW = new Date().toISOString();
const LONG = (word, n) => `${word} ${'長い説明が続きます。'.repeat(n)}`;
const SESSIONS = [
  {
    owner: 'kai', id: 's-long', title: '週次定例', mode: 'm'.repeat(100_000), createdAt: NOW, endedAt: NOW, audioSeconds: 60, folderId: 'f-long',
    tags: [LONG('タグ', 40), ...Array.from({ length: 60 }, (_, i) => `タグ${i + 1}`)],
  },
  ...Array.from({ length: 5 }, (_, i) => ({ owner: 'kai', id: `s-${i}`, title: `講義 第${i + 1}回`, mode: 'lecture', createdAt: NOW })),
];
const FOLDERS = [{ owner: 'kai', id: 'f-long', name: LONG('フォルダ', 40) }];
const NOTES = ['## 新機能', '- 録音の**改善**', '- 検索の高速化', '', LONG('詳細', 300)].join('\n');

/** The box of `locator`: shown, its top and bottom within the 800 px window, at most `maxHeight` high. */
async function within(locator, where, maxHeight = 800) {
  const box = await locator.boundingBox();
  assert.ok(box, `${where}: shown`);
  assert.ok(box.y >= 0 && box.y + box.height <= 800.5 && box.height <= maxHeight, `${where}: ${JSON.stringify(box)}`);
  return box;
}

test('the status banner, the maintenance screen, the detail header and the update banner keep their heights whatever the texts', async () => {
  await control(env.service, {
    users: { kai: { hasUsername: true, username: 'kai' } },
    seed: { sessions: SESSIONS, folders: FOLDERS },
    status: { mode: 'degraded', title: LONG('障害', 20), message: LONG('説明', 2000), etaMinutes: 30 },
  });
  const native = await signedIn('kai', { update: { version: '9.9.9', body: NOTES, handle: 1 } });
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const pane = await openFromLibrary(page, 's-long', '週次定例');
    const banner = page.getByTestId('service-banner');
    // Beside the open session the list keeps its rows in sight below the banner.
    await within(banner, 'status banner beside the session', 160);
    await within(page.getByTestId('session-row').first(), 'the first session of the list');
    // The header's mode, folder and tags leave the player and the tabs in the window.
    await within(pane.getByRole('tablist'), 'the detail tabs');
    await within(pane.getByTestId('session-detail-header'), 'the detail header', 260);
    await shot(page, 'bounds-detail');

    await pane.getByRole('button', { name: '閉じる' }).click();
    await within(banner, 'status banner', 160);

    // The update banner: the notes as Markdown, scrolled inside it.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const update = page.getByTestId('update-banner');
    await update.getByRole('heading', { name: '新機能' }).waitFor();
    await update.getByRole('listitem').filter({ hasText: '録音の改善' }).waitFor();
    assert.equal(await update.getByText('## 新機能').count(), 0, 'the notes shown as their Markdown source');
    assert.equal(await update.locator('strong').textContent(), '改善');
    await within(update, 'update banner', 200);
    await shot(page, 'bounds-update-banner');

    // The maintenance screen: a long title and message leave the time, the buttons and the features in the first screenful.
    await control(env.service, { status: { mode: 'maintenance', title: LONG('メンテナンス', 60), message: LONG('説明', 2000), etaMinutes: 90, affected: ['summary', 'search'] } });
    await page.goto(`${env.site.origin}/`);
    const screen = page.getByTestId('maintenance-screen');
    await screen.getByText('1時間30分').waitFor();
    for (const [name, locator] of [
      ['the recovery time', screen.getByText('1時間30分')],
      ['the reload button', screen.getByRole('button', { name: '再読み込み' })],
      ['the affected features', screen.getByText('要約生成')],
    ]) await within(locator, `maintenance: ${name}`);
    await shot(page, 'bounds-maintenance');
  });
});
