// The save-to-folder dialog over the library's stores and the stand-in backend: saving
// into an existing folder, into a new one, and deleting the session after the question.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

/** A request to the stand-in backend as the signed-in user. */
async function backend(native, method, path, body) {
  const r = await fetch(`${env.service.origin}${path}`, {
    method,
    headers: { authorization: `Bearer ${native.state.session.token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(r.ok, `${method} ${path}: ${r.status}`);
  return r.json();
}

test('save-to-folder dialog: select, create, delete after the question', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin');
  const weekly = await backend(native, 'POST', '/folders', { name: '週次PM定例' });
  await backend(native, 'POST', '/folders', { name: '講義ノート' });
  const s1 = await backend(native, 'POST', '/sessions', { title: '週次PM定例 - 第4回 4/2 10:00', mode: 'meeting' });
  const s2 = await backend(native, 'POST', '/sessions', { title: '設計レビュー｜UI 4/3 09:30', mode: 'meeting' });
  const s3 = await backend(native, 'POST', '/sessions', { title: '講義 4/4 13:00', mode: 'lecture' });

  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/tests/browser/gallery/library.html`);
    await page.waitForSelector('body[data-ready="true"]');
    const fixture = page.getByTestId('library-fixture');
    const dialog = page.getByRole('dialog', { name: '保存先フォルダを選択してください' });

    // An existing folder, preselected after the recently used ones (none yet).
    await page.evaluate((id) => window.__library.queue(id), s1.id);
    await dialog.getByText('週次PM定例 - 第4回 4/2 10:00').waitFor();
    assert.equal(await dialog.getByRole('tab', { name: '既存フォルダ' }).getAttribute('aria-selected'), 'true');
    const names = await dialog.getByRole('radio').evaluateAll((rs) => rs.map((r) => r.querySelector('span span')?.textContent));
    assert.deepEqual([...names].sort(), ['講義ノート', '週次PM定例']);
    await dialog.getByRole('radio', { name: /週次PM定例/ }).click();
    await shot(page, 'save-to-folder-select');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await fixture.getAttribute('data-section'), 'sessions');
    assert.equal(await fixture.getAttribute('data-selected'), s1.id);
    assert.deepEqual(await backend(native, 'GET', `/sessions/${s1.id}/organization`), { folderId: weekly.id, folderName: '週次PM定例' });
    await page.locator(`[data-session-id="${s1.id}"]`).getByTestId('folder-chip').getByText('週次PM定例').waitFor();

    // A new folder named after the title's series; the recently used folder comes first.
    await page.evaluate((id) => window.__library.queue(id), s2.id);
    await dialog.getByText('設計レビュー｜UI 4/3 09:30').waitFor();
    assert.equal(await dialog.getByRole('radio').first().getAttribute('aria-checked'), 'true');
    assert.match(await dialog.getByRole('radio').first().textContent(), /^週次PM定例/);
    await dialog.getByRole('tab', { name: '新規作成' }).click();
    const field = dialog.getByPlaceholder('例: 週次PM定例');
    assert.equal(await field.inputValue(), '設計レビュー');
    await field.fill('  設計   レビュー ');
    await shot(page, 'save-to-folder-create');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.waitFor({ state: 'detached' });
    const folders = await backend(native, 'GET', '/folders');
    const created = (folders.folders ?? folders).find((f) => f.name === '設計 レビュー');
    assert.ok(created, 'the new folder exists with the normalised name');
    assert.equal((await backend(native, 'GET', `/sessions/${s2.id}/organization`)).folderId, created.id);
    await page.locator(`[data-session-id="${s2.id}"]`).getByTestId('folder-chip').getByText('設計 レビュー').waitFor();

    // The same name again (other case and blanks) is refused before any request.
    await page.evaluate((id) => window.__library.queue(id), s3.id);
    await dialog.getByRole('tab', { name: '新規作成' }).click();
    await dialog.getByPlaceholder('例: 週次PM定例').fill('設計 レビュー');
    const folderPosts = async () => (await backendLog(env.service)).requests.filter((r) => r.method === 'POST' && r.path === '/folders').length;
    const posts = await folderPosts();
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.getByRole('alert').getByText('「設計 レビュー」と同じ名前のフォルダが既に存在します').waitFor();
    assert.equal(await folderPosts(), posts);

    // Deleting asks first; "キャンセル" keeps everything.
    await dialog.getByRole('button', { name: '保存せず削除' }).click();
    const question = page.getByRole('alertdialog', { name: 'このセッションを削除しますか？' });
    await question.getByText('録音・文字起こし・要約などは全て破棄され、復元できません。').waitFor();
    await shot(page, 'save-to-folder-delete-question');
    await question.getByRole('button', { name: 'キャンセル' }).click();
    await question.waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: '保存せず削除' }).click();
    await question.getByRole('button', { name: '削除する' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator(`[data-session-id="${s3.id}"]`).waitFor({ state: 'detached' });
    await eventually(async () => (await backendLog(env.service)).requests.some((r) => r.method === 'DELETE' && r.path === `/sessions/${s3.id}`), 'the DELETE');
  });
});
