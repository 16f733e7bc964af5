// The save-to-folder dialog and the session cards over the library's stores and the
// stand-in backend (tests/browser/gallery/library.tsx hosts them as the shell does).
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

const FOLDERS = [
  { owner: 'erin', id: 'f-weekly', name: '週次PM定例', updatedAt: '2025-04-01T00:00:00Z' },
  { owner: 'erin', id: 'f-lecture', name: '講義ノート', updatedAt: '2025-03-20T00:00:00Z' },
];
const SESSIONS = [
  { owner: 'erin', id: 's-weekly', title: '週次PM定例 - 第4回 4/2 10:00', mode: 'meeting', createdAt: '2025-04-02T01:00:00Z', durationSec: 3120 },
  { owner: 'erin', id: 's-review', title: '設計レビュー｜UI 4/3 09:30', mode: 'meeting', createdAt: '2025-04-03T00:30:00Z', durationSec: 1500 },
  { owner: 'erin', id: 's-lecture', title: '講義 4/4 13:00', mode: 'lecture', status: 'recorded', createdAt: '2025-04-04T04:00:00Z', durationSec: 5400 },
  { owner: 'ken', id: 's-shared', title: '全社朝会 4/1 09:00', mode: 'meeting', createdAt: '2025-04-01T00:00:00Z', members: [{ uid: 'erin', role: 'viewer' }] },
];

async function openLibrary(page) {
  await page.goto(`${env.site.origin}/tests/browser/gallery/library.html`);
  await page.waitForSelector('body[data-ready="true"]');
}

const queue = (page, id) => page.evaluate((sid) => window.__library.queue(sid), id);
const requests = async (method, path) => (await backendLog(env.service)).requests.filter((r) => r.method === method && r.path === path);
const organization = async (id) => (await requests('PUT', `/sessions/${id}/organization`)).map((r) => r.json);

test('save-to-folder dialog: select, create, a refused duplicate, a failure, delete after the question', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { folders: FOLDERS, sessions: SESSIONS } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openLibrary(page);
    const fixture = page.getByTestId('library-fixture');
    const dialog = page.getByRole('dialog', { name: '保存先フォルダを選択してください' });

    // An existing folder: the choices newest first, the first preselected; a 409 is shown, then saving works.
    await control(env.service, { inject: [{ method: 'PUT', path: '/sessions/s-weekly/organization', status: 409, body: { error: 'moved' }, times: 1 }] });
    await queue(page, 's-weekly');
    await dialog.getByText('週次PM定例 - 第4回 4/2 10:00').waitFor();
    assert.equal(await dialog.getByRole('tab', { name: '既存フォルダ' }).getAttribute('aria-selected'), 'true');
    assert.deepEqual(await dialog.getByRole('radio').evaluateAll((rs) => rs.map((r) => [r.textContent, r.getAttribute('aria-checked')])), [
      ['週次PM定例最終更新 2025/4/1', 'true'],
      ['講義ノート最終更新 2025/3/20', 'false'],
    ]);
    await shot(page, 'save-to-folder-select');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.getByRole('alert').getByText('フォルダ移動の競合が発生しました（409）。再読み込みしてお試しください。').waitFor();
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await organization('s-weekly'), [{ folderId: 'f-weekly' }, { folderId: 'f-weekly' }]);
    assert.equal(await fixture.getAttribute('data-section'), 'sessions');
    assert.equal(await fixture.getAttribute('data-selected'), 's-weekly');
    await page.locator('[data-session-id="s-weekly"]').getByTestId('folder-chip').getByText('週次PM定例').waitFor();

    // A new folder named after the title's series; the folder just used now comes first.
    await queue(page, 's-review');
    await dialog.getByText('設計レビュー｜UI 4/3 09:30').waitFor();
    assert.match(await dialog.getByRole('radio', { checked: true }).textContent(), /^週次PM定例/);
    await dialog.getByRole('tab', { name: '新規作成' }).click();
    const field = dialog.getByPlaceholder('例: 週次PM定例');
    assert.equal(await field.inputValue(), '設計レビュー');
    await field.fill('  設計   レビュー ');
    await shot(page, 'save-to-folder-create');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [post] = await requests('POST', '/folders');
    assert.deepEqual(post.json, { name: '設計 レビュー' });
    const created = (await requests('PUT', '/sessions/s-review/organization'))[0].json.folderId;
    assert.notEqual(created, null);
    await page.locator('[data-session-id="s-review"]').getByTestId('folder-chip').getByText('設計 レビュー').waitFor();
    assert.equal(await fixture.getAttribute('data-selected'), 's-review');

    // The same name in another case and spacing is refused before any request.
    await queue(page, 's-lecture');
    await dialog.getByRole('tab', { name: '新規作成' }).click();
    assert.equal(await field.inputValue(), '講義');
    await field.fill('設計 レビュー');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.getByRole('alert').getByText('「設計 レビュー」と同じ名前のフォルダが既に存在します').waitFor();
    assert.equal((await requests('POST', '/folders')).length, 1);

    // Deleting asks first; "キャンセル" keeps everything, "削除する" deletes.
    await dialog.getByRole('button', { name: '保存せず削除' }).click();
    const question = page.getByRole('alertdialog', { name: 'このセッションを削除しますか？' });
    await question.getByText('録音・文字起こし・要約などは全て破棄され、復元できません。').waitFor();
    await shot(page, 'save-to-folder-delete-question');
    await question.getByRole('button', { name: 'キャンセル' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByRole('button', { name: '保存せず削除' }).click();
    await question.getByRole('button', { name: '削除する' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('[data-session-id="s-lecture"]').waitFor({ state: 'detached' });
    await eventually(async () => (await requests('DELETE', '/sessions/s-lecture')).length === 1, 'the DELETE');
    // The recording on this computer goes with it.
    assert.deepEqual(
      native.state.calls.filter((c) => ['discard_recording', 'evict_cached_audio'].includes(c.cmd)),
      [{ cmd: 'discard_recording', args: { sessionId: 's-lecture' } }, { cmd: 'evict_cached_audio', args: { sessionId: 's-lecture' } }],
    );
  });
});

test('session card menu: 削除 only for sessions the user may manage, after the question', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { folders: FOLDERS, sessions: SESSIONS.map((s) => (s.id === 's-weekly' ? { ...s, folderId: 'f-weekly' } : s)) } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openLibrary(page);
    const items = () => page.getByRole('menuitem').allTextContents();
    await page.locator('[data-session-id="s-shared"]').click({ button: 'right' });
    assert.deepEqual(await items(), ['開く', 'タイトルをコピー']);
    await page.mouse.click(900, 700);
    await page.getByRole('menu').waitFor({ state: 'detached' });

    const card = page.locator('[data-session-id="s-weekly"]');
    await card.getByTestId('folder-chip').getByText('週次PM定例').waitFor();
    await card.click({ button: 'right', position: { x: 200, y: 20 } });
    assert.deepEqual(await items(), ['開く', 'タイトルをコピー', '削除']);
    await shot(page, 'session-card-menu');
    await page.getByRole('menuitem', { name: '削除' }).click();
    const question = page.getByRole('alertdialog', { name: 'このセッションを削除しますか?' });
    await question.getByText('削除すると、録音・文字起こし・要約がまとめて消去されます。この操作は取り消せません。').waitFor();
    await control(env.service, { inject: [{ method: 'DELETE', path: '/sessions/s-weekly', status: 500, body: { error: 'database unavailable' }, times: 1 }] });
    await question.getByRole('button', { name: '削除する' }).click();
    // In Japanese, what failed and what to do; the backend's reply is for the log.
    await question.getByRole('alert').getByText('セッションを削除できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。').waitFor();
    assert.equal(await question.getByText(/database unavailable/).count(), 0);
    await shot(page, 'session-card-delete-failed');
    await question.getByRole('button', { name: '削除する' }).click();
    await question.waitFor({ state: 'detached' });
    await card.waitFor({ state: 'detached' });
    assert.equal((await requests('DELETE', '/sessions/s-weekly')).length, 2);
  });
});

// The library section of the shell over the stand-in: sessions relative to today so
// that the period filter has something to drop.
const DAY = 86_400_000;
const ago = (days, hour = 10) => new Date(Date.now() - days * DAY).toISOString().slice(0, 11) + `${String(hour).padStart(2, '0')}:00:00.000Z`;
const LIBRARY = {
  folders: FOLDERS,
  sessions: [
    { owner: 'erin', id: 's-weekly', title: '週次PM定例 - 第4回', mode: 'meeting', folderId: 'f-weekly', createdAt: ago(1), durationSec: 3120 },
    { owner: 'erin', id: 's-weekly-3', title: '週次PM定例 - 第3回', mode: 'meeting', folderId: 'f-weekly', createdAt: ago(8), durationSec: 2900 },
    { owner: 'erin', id: 's-review', title: '設計レビュー｜UI', mode: 'meeting', createdAt: ago(2), durationSec: 1500 },
    { owner: 'erin', id: 's-lecture', title: '講義 線形代数', mode: 'lecture', status: 'recorded', folderId: 'f-lecture', createdAt: ago(3), durationSec: 5400 },
    { owner: 'erin', id: 's-old', title: '四半期レビュー', mode: 'meeting', createdAt: ago(40), durationSec: 600 },
    { owner: 'ken', id: 's-shared', title: '全社朝会', mode: 'meeting', createdAt: ago(4), members: [{ uid: 'erin', role: 'viewer' }] },
  ],
};

async function openSection(page, key) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
  await page.keyboard.press(key);
}

const directoryRows = (page) =>
  page.getByTestId('directory-panel').getByRole('listitem').evaluateAll((lis) => lis.map((li) => li.querySelector('button').textContent));
const listedIds = (page) => page.getByRole('listbox', { name: 'セッション一覧' }).locator('[data-session-id]').evaluateAll((els) => els.map((e) => e.dataset.sessionId));

test('wide layout: the directory with counts, the period, keys, and a search answered 405 on its first route', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: LIBRARY });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openSection(page, 'Control+2');
    const wide = page.getByTestId('library-wide');
    await wide.getByRole('heading', { name: 'セッション', exact: true }).waitFor();
    await eventually(async () => (await directoryRows(page)).join('|') === 'すべてのセッション6|週次PM定例2|講義ノート1|未分類3', 'the directory counts');
    assert.deepEqual(await listedIds(page), ['s-weekly', 's-review', 's-lecture', 's-shared', 's-weekly-3', 's-old']);
    await shot(page, 'library-wide');

    // A folder, then the period: 7 days drops the older sessions of the folder.
    await page.getByTestId('directory-panel').getByRole('button', { name: /週次PM定例/ }).click();
    await wide.getByRole('heading', { name: '週次PM定例' }).waitFor();
    assert.equal(await wide.getByRole('searchbox').getAttribute('placeholder'), '「週次PM定例」内を検索...');
    await wide.getByRole('button', { name: '7日' }).click();
    await eventually(async () => (await listedIds(page)).join() === 's-weekly', 'the week of the folder');
    await wide.getByRole('button', { name: '全期間' }).click();
    await page.getByTestId('directory-panel').getByRole('button', { name: /すべてのセッション/ }).click();

    // Keys on the list: End, ArrowUp, Enter opens the row.
    const list = page.getByRole('listbox', { name: 'セッション一覧' });
    await list.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    assert.equal(await list.locator('[aria-selected="true"] [data-session-id]').getAttribute('data-session-id'), 's-weekly-3');
    await page.keyboard.press('Enter');
    await page.getByTestId('library-narrow').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('library-wide').waitFor();
    // The opened session took the directory into its folder.
    await page.getByTestId('library-wide').getByRole('heading', { name: '週次PM定例' }).waitFor();
    await page.getByTestId('directory-panel').getByRole('button', { name: /すべてのセッション/ }).click();

    // The search: 405 on /search/sessions, the same query on /sessions/search; no unrelated next page.
    await control(env.service, { inject: [{ method: 'GET', path: '/search/sessions', status: 405, body: { error: 'method not allowed' } }] });
    await page.getByTestId('library-wide').getByRole('searchbox').fill('レビュー');
    await page.keyboard.press('Enter');
    await eventually(async () => (await listedIds(page)).sort().join() === 's-old,s-review', 'the search results');
    const log = (await backendLog(env.service)).requests.filter((r) => r.path.endsWith('/search') || r.path === '/search/sessions');
    assert.deepEqual(log.map((r) => [r.path, r.query, r.status]), [
      ['/search/sessions', `?q=${encodeURIComponent('レビュー')}`, 405],
      ['/sessions/search', `?q=${encodeURIComponent('レビュー')}`, 200],
    ]);
    assert.equal(await page.getByRole('button', { name: 'さらに読み込む' }).count(), 0);
    await shot(page, 'library-search');
  });
});

test('narrow layout beside the open session, the folder switcher, a right click asks for a folder', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: LIBRARY });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openSection(page, 'Control+2');
    await page.locator('[data-session-id="s-review"]').click();
    const narrow = page.getByTestId('library-narrow');
    await narrow.waitFor();
    await page.getByTestId('detail-pane').waitFor();
    assert.equal(await narrow.locator('[data-session-id="s-review"]').getAttribute('aria-current'), 'true');
    assert.match(await narrow.locator('[data-session-id="s-weekly"]').textContent(), /^週次PM定例 - 第4回会議\d{1,2}\/\d{1,2} \d{2}:\d{2}52分$/);
    await shot(page, 'library-narrow');

    // Opening a filed session switches the directory to its folder.
    await narrow.locator('[data-session-id="s-lecture"]').click();
    await narrow.getByRole('button', { name: 'フォルダを切り替え' }).getByText('講義ノート').waitFor();
    assert.equal(await narrow.getByRole('searchbox').getAttribute('placeholder'), '講義ノート内を検索...');
    await narrow.getByRole('button', { name: 'フォルダを切り替え' }).click();
    await narrow.getByRole('listbox', { name: 'フォルダ' }).getByRole('button', { name: /未分類/ }).click();
    await eventually(async () => (await listedIds(page)).join() === 's-review,s-shared,s-old', 'the unfiled sessions');
    await narrow.getByRole('button', { name: '解除' }).click();
    await eventually(async () => (await listedIds(page)).length === 6, 'every session again');

    await narrow.locator('[data-session-id="s-old"]').click({ button: 'right' });
    await page.getByRole('dialog', { name: '保存先フォルダを選択してください' }).getByText('四半期レビュー').waitFor();
  });
});

test('a batch delete of an owned and a shared session through the one-by-one fallback', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: LIBRARY });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openSection(page, 'Control+2');
    const wide = page.getByTestId('library-wide');
    await wide.getByRole('button', { name: '選択' }).click();
    // The rows are the options of a multi-selection: a click or Space on the focused row toggles it.
    const option = (title) => wide.getByRole('option', { name: title });
    await option('設計レビュー｜UI').click();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    await wide.getByText('2件選択中').waitFor();
    assert.deepEqual(await wide.locator('[role="option"][aria-selected="true"]').evaluateAll((els) => els.map((e) => e.querySelector('[data-session-id]').dataset.sessionId)), ['s-review', 's-shared']);
    await control(env.service, { inject: [{ method: 'POST', path: '/sessions:batch-delete', status: 404, body: { error: 'not found' } }] });
    await wide.getByRole('button', { name: '削除 (2)' }).click();
    const question = page.getByRole('alertdialog', { name: '2件のセッションを削除しますか?' });
    await question.getByText('この操作は取り消せません。').waitFor();
    await question.getByRole('button', { name: '削除する' }).click();
    await wide.getByRole('alert').getByText('1件削除しました。1件は権限がないためスキップ: 全社朝会').waitFor();
    assert.deepEqual(await listedIds(page), ['s-weekly', 's-lecture', 's-shared', 's-weekly-3', 's-old']);
    assert.equal(await wide.getByRole('button', { name: '選択' }).isVisible(), true, 'the selection mode ends');
    const log = (await backendLog(env.service)).requests.filter((r) => r.path === '/sessions:batch-delete' || r.method === 'DELETE');
    assert.deepEqual(log.map((r) => [r.method, r.path, r.status]), [['POST', '/sessions:batch-delete', 404], ['DELETE', '/sessions/s-review', 200]]);
    assert.deepEqual(log[0].json, { ids: ['s-review'], session_ids: ['s-review'] });
    await shot(page, 'library-batch-delete');

    // A move of two sessions of which the backend refuses one.
    await wide.getByRole('button', { name: '選択' }).click();
    await option('四半期レビュー').click();
    await option('講義 線形代数').click();
    await control(env.service, { inject: [{ method: 'PUT', path: '/sessions/s-old/organization', status: 500, body: { error: 'db' } }] });
    await wide.getByRole('button', { name: 'フォルダへ移動 (2)' }).click();
    const menu = page.getByTestId('move-menu');
    await menu.getByRole('button', { name: /週次PM定例/ }).click();
    await menu.getByRole('alert').getByText(/^1\/2件の移動に失敗しました: サーバー側でエラーが発生しました（500）/).waitFor();
    await eventually(async () => (await directoryRows(page)).join('|') === 'すべてのセッション5|週次PM定例3|講義ノート0|未分類2', 'one moved');
    await wide.getByText('2件選択中').waitFor();
  });
});

test('a folder made, renamed and deleted from the directory panel', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: LIBRARY });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await openSection(page, 'Control+2');
    const panel = page.getByTestId('directory-panel');
    await panel.getByRole('button', { name: /講義ノート/ }).waitFor();

    // A control that opens something in place has its tooltip, but none while what it
    // opened is there.
    const newFolder = panel.getByRole('button', { name: '+ 新規' });
    assert.equal(await newFolder.getAttribute('title'), '新しいフォルダを作成');
    await newFolder.click();
    assert.equal(await panel.getByRole('button', { name: 'キャンセル' }).first().getAttribute('title'), null);
    await panel.getByRole('button', { name: '作成', exact: true }).click();
    await panel.getByRole('alert').getByText('フォルダ名を入力してください').waitFor();
    await panel.getByRole('textbox', { name: 'フォルダ名' }).fill('  採用  面接 ');
    await page.keyboard.press('Enter');
    await page.getByTestId('library-wide').getByRole('heading', { name: '採用 面接' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: /採用 面接/ }).getAttribute('aria-current'), 'true');

    const row = panel.getByRole('listitem').filter({ hasText: '採用 面接' });
    await row.hover();
    const rowMenu = row.getByRole('button', { name: 'フォルダメニュー' });
    assert.equal(await rowMenu.getAttribute('title'), 'フォルダメニュー');
    await rowMenu.click();
    await page.getByRole('menuitem', { name: '名前を変更' }).waitFor();
    assert.equal(await rowMenu.getAttribute('title'), null);
    await page.getByRole('menuitem', { name: '名前を変更' }).click();
    await panel.getByRole('textbox', { name: 'フォルダ名' }).fill('講義ノート');
    await panel.getByRole('button', { name: '保存' }).click();
    await panel.getByRole('alert').getByText('「講義ノート」と同じ名前のフォルダが既に存在します').waitFor();
    await panel.getByRole('textbox', { name: 'フォルダ名' }).fill('採用面接 2025');
    await page.keyboard.press('Enter');
    await panel.getByRole('button', { name: /採用面接 2025/ }).waitFor();
    await shot(page, 'library-folders');

    const renamed = panel.getByRole('listitem').filter({ hasText: '採用面接 2025' });
    await renamed.hover();
    await renamed.getByRole('button', { name: 'フォルダメニュー' }).click();
    await page.getByRole('menuitem', { name: '削除…' }).click();
    const question = page.getByRole('alertdialog', { name: '「採用面接 2025」を削除しますか？' });
    await question.getByText('セッション自体は削除されず、未分類に戻ります。').waitFor();
    await question.getByRole('button', { name: '削除する' }).click();
    await question.waitFor({ state: 'detached' });
    await eventually(async () => !(await directoryRows(page)).some((t) => t.startsWith('採用面接')), 'the folder gone');
    await page.getByTestId('library-wide').getByRole('heading', { name: 'すべてのセッション' }).waitFor();
    const log = (await backendLog(env.service)).requests.filter((r) => r.path.startsWith('/folders') && r.method !== 'GET');
    assert.deepEqual(log.map((r) => [r.method, r.status]), [['POST', 200], ['PATCH', 200], ['DELETE', 200]]);
    assert.deepEqual(log.map((r) => r.json), [{ name: '採用 面接' }, { name: '採用面接 2025' }, null]);
  });
});
