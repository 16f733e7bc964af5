// The session search palette over the shell and the stand-in backend.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

const FOLDERS = [{ owner: 'mia', id: 'f-weekly', name: '週次PM定例' }];
const SESSIONS = [
  { owner: 'mia', id: 's-4', title: '週次PM定例 - 第4回', mode: 'meeting', folderId: 'f-weekly', createdAt: '2025-04-02T01:00:00Z', durationSec: 3120, summary: '決定: リリースは来週。TODO: 資料を更新' },
  { owner: 'mia', id: 's-3', title: '週次PM定例 - 第3回', mode: 'meeting', folderId: 'f-weekly', createdAt: '2025-03-26T01:00:00Z', durationSec: 2900 },
  { owner: 'mia', id: 's-x', title: '定例外の打ち合わせ', mode: 'meeting', createdAt: '2025-03-20T05:30:00Z' },
  { owner: 'mia', id: 's-l', title: '講義 線形代数', mode: 'lecture', createdAt: '2025-03-19T04:00:00Z' },
];

const resultTitles = (palette) => palette.getByRole('option').evaluateAll((os) => os.map((o) => o.querySelector('p').textContent));

test('the palette opens on Ctrl+K, searches as the user types, filters locally and opens a result', async () => {
  await control(env.service, { users: { mia: { hasUsername: true, username: 'mia' } }, seed: { folders: FOLDERS, sessions: SESSIONS } });
  const native = await signedIn('mia');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+6');
    await page.getByRole('heading', { name: 'TODO', exact: true }).waitFor();

    await page.keyboard.press('Control+k');
    const palette = page.getByTestId('search-palette');
    await palette.getByText('キーワードを入力して検索').waitFor();
    const field = palette.getByRole('textbox', { name: 'セッションを検索' });
    await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'セッションを検索', 'the field focused');
    await page.keyboard.type('定例', { delay: 40 });
    await eventually(async () => (await resultTitles(palette)).length === 3, 'three results');
    assert.deepEqual(await resultTitles(palette), ['週次PM定例 - 第4回', '週次PM定例 - 第3回', '定例外の打ち合わせ']);
    assert.match(await palette.getByRole('option').first().textContent(), /^週次PM定例 - 第4回2025\/04\/02 10:00 \/ 52分週次PM定例会議$/);
    const searches = (await backendLog(env.service)).requests.filter((r) => r.path === '/search/sessions');
    assert.deepEqual(searches.map((r) => r.query), [`?q=${encodeURIComponent('定例')}`], 'one search for the burst of typing');
    await shot(page, 'search-palette');

    // Folder and kind filters narrow the results on the page.
    await palette.getByRole('button', { name: '週次PM定例' }).click();
    assert.equal((await resultTitles(palette)).length, 2);
    await palette.getByRole('button', { name: 'タスク' }).click();
    assert.deepEqual(await resultTitles(palette), ['週次PM定例 - 第4回']);
    await palette.getByRole('button', { name: '未分類' }).click();
    await palette.getByText('見つかりませんでした').waitFor();
    await palette.getByRole('button', { name: '種別:すべて' }).click();
    await palette.getByRole('button', { name: 'すべてのフォルダ' }).click();

    // Keys: ArrowDown, Enter opens the session in the library (the TODO section has no detail pane).
    await field.focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await palette.getByRole('option', { selected: true }).locator('p').first().textContent(), '週次PM定例 - 第3回');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.getByTestId('library-narrow').waitFor();
    await page.getByTestId('detail-pane').waitFor();
    assert.equal(await page.getByTestId('library-narrow').locator('[data-session-id="s-3"]').getAttribute('aria-current'), 'true');

    // Ctrl+F opens it again, empty; Escape and a press outside close it.
    await page.keyboard.press('Control+f');
    await palette.getByText('キーワードを入力して検索').waitFor();
    assert.equal(await field.inputValue(), '');
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    await page.getByTestId('detail-pane').waitFor();
    await page.getByTitle('検索 (Ctrl+K)').click();
    await palette.waitFor();
    await page.mouse.click(20, 780);
    await palette.waitFor({ state: 'detached' });
  });
});
