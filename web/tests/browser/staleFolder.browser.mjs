// A folder the backend no longer has: after the backend was emptied the library lists
// the backend's folders only (the one the cache remembered, and the filter on it, are
// gone); one deleted elsewhere while it is selected does not block recording: the
// session is made without it, the user told once, and no reply of the backend shown.
// A folder or a session the page only remembered that the backend answers 404 for is
// forgotten, not shown as a failed read.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, signedIn, test, withBrowser } from './harness.mjs';

const GONE_TEXT = '選択していたフォルダはサーバーにありませんでした（削除された可能性があります）。このセッションはフォルダなしで保存されます。';
const user = { users: { erin: { hasUsername: true, username: 'erin' } } };

test('a folder gone from the backend: the emptied backend\'s library forgets it, and one deleted elsewhere does not block recording', async () => {
  await control(env.service, { ...user, seed: { folders: [{ owner: 'erin', id: 'f-old', name: '空にされる前のフォルダ' }] } });
  const native = await signedIn('erin', { commands: { check_all_translation_models: () => [] } });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    const panel = page.getByTestId('directory-panel');
    await panel.getByRole('button', { name: /空にされる前のフォルダ/ }).click();
    await panel.locator('[aria-current="true"]').filter({ hasText: '空にされる前のフォルダ' }).waitFor();

    // The backend emptied (as a run with --empty starts), then signed in again.
    await fetch(`${env.service.origin}/__control/backend/reset`, { method: 'POST' });
    await control(env.service, { ...user, seed: { folders: [{ owner: 'erin', id: 'f-gone', name: '他で消されるフォルダ' }] } });
    await native.signIn('erin');
    await page.reload();
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    await panel.getByRole('button', { name: /他で消されるフォルダ/ }).waitFor();
    assert.equal(await panel.getByText('空にされる前のフォルダ').count(), 0);
    await panel.locator('[aria-current="true"]').filter({ hasText: 'すべてのセッション' }).waitFor();

    // Selected here, deleted elsewhere; then a recording from home.
    await panel.getByRole('button', { name: /他で消されるフォルダ/ }).click();
    const r = await fetch(`${env.service.origin}/folders/f-gone`, { method: 'DELETE', headers: { authorization: `Bearer ${native.state.session.token}` } });
    assert.equal(r.status, 200);
    await page.keyboard.press('Control+1');
    const home = page.getByTestId('home');
    await home.getByRole('button', { name: '録音を開始' }).click();
    await home.getByRole('button', { name: '録音を停止' }).waitFor();
    await page.getByText(GONE_TEXT).waitFor();
    const made = (await backendLog(env.service)).requests.filter((q) => q.method === 'POST' && q.path === '/sessions').map((q) => q.json?.folderId ?? null);
    assert.deepEqual(made, ['f-gone', null]);
    await eventually(async () => native.state.calls.some((c) => c.cmd === 'start_recording'), 'the recording to start');
    assert.equal(await page.getByText(GONE_TEXT).count(), 1);
    const shown = await page.locator('body').innerText();
    assert.doesNotMatch(shown, /404|folder not found/);
  });
});

test('a folder and a session the page only remembered, gone from the backend: forgotten, no failure shown', async () => {
  await control(env.service, { ...user, seed: { folders: [{ owner: 'erin', id: 'f-old', name: 'アーカイブ' }], sessions: [{ owner: 'erin', id: 's-old', title: '消える会議', folderId: 'f-old' }] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    const said = [];
    page.on('console', (m) => said.push(m.text()));
    const panel = page.getByTestId('directory-panel');
    const failure = page.getByRole('alert').filter({ hasText: 'フォルダを読み込めませんでした' });
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    await panel.getByRole('button', { name: /アーカイブ/ }).click();
    await page.getByTestId('library-wide').locator('[data-session-id="s-old"]').waitFor();

    // The chosen folder deleted elsewhere while another section shows: the library
    // opens on all sessions, the folder no longer offered.
    await page.keyboard.press('Control+1');
    const r = await fetch(`${env.service.origin}/folders/f-old`, { method: 'DELETE', headers: { authorization: `Bearer ${native.state.session.token}` } });
    assert.equal(r.status, 200);
    await page.keyboard.press('Control+2');
    await panel.locator('[aria-current="true"]').filter({ hasText: 'すべてのセッション' }).waitFor();
    assert.equal(await panel.getByText('アーカイブ').count(), 0);
    assert.equal(await failure.count(), 0, 'the remembered folder shown as a failed read');

    // The backend emptied (as a run with --empty starts) while the page keeps its list:
    // the remembered session's folder read answers 404.
    await fetch(`${env.service.origin}/__control/backend/reset`, { method: 'POST' });
    await control(env.service, user);
    await native.signIn('erin');
    await page.reload();
    await page.getByTestId('app-shell').waitFor();
    await page.keyboard.press('Control+2');
    await eventually(async () => said.some((t) => t.includes('forgotten: s-old')) || (await failure.count()) > 0, 'the session\'s 404 to be handled');
    await page.getByTestId('library-wide').getByText('このディレクトリにセッションがありません').waitFor();
    assert.equal(await failure.count(), 0, 'the remembered session shown as a failed read');
    assert.equal(await page.locator('[data-session-id="s-old"]').count(), 0);
  });
});
