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
    await question.getByRole('alert').getByText(/^500: /).waitFor();
    await shot(page, 'session-card-delete-failed');
    await question.getByRole('button', { name: '削除する' }).click();
    await question.waitFor({ state: 'detached' });
    await card.waitFor({ state: 'detached' });
    assert.equal((await requests('DELETE', '/sessions/s-weekly')).length, 2);
  });
});
