// Interview mode's screen, and the handle between the sessions column and the detail pane.
import assert from 'node:assert/strict';
import { control, env, eventuallyEqual, shot, signedIn, test, withBrowser } from './harness.mjs';

test('interview mode: the download card, then the navigation announced as coming soon', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.getByRole('button', { name: '面接' }).click();
    await page.getByRole('heading', { name: '面接機能をダウンロード' }).waitFor();
    await shot(page, 'interview-download');
    await page.getByRole('button', { name: 'ダウンロードを開始' }).click();
    await page.getByRole('heading', { name: 'Interview Mode — Coming Soon' }).waitFor();
    assert.equal(await page.getByTitle('準備中').count(), 5);
    await shot(page, 'interview');
    assert.deepEqual(
      native.state.calls.map((c) => c.cmd).filter((c) => c.includes('interview')),
      ['check_interview_features_installed', 'download_interview_features'],
    );
  });
});

test('the resize handle: a 30 px drag widens the sessions column, a double click puts it back to 300 px', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { sessions: [{ owner: 'erin', title: '週次定例' }] },
  });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    // A session chip of an answer opens the session beside the sessions column.
    await native.deliver('menu-event', 'nav_ai');
    await page.getByTestId('chat-candidates').getByRole('button', { name: /週次定例/ }).click();
    await page.getByRole('textbox', { name: '質問' }).fill('要点は？');
    await page.getByRole('textbox', { name: '質問' }).press('Enter');
    await page.getByTestId('chat-messages').getByRole('button', { name: /週次定例/ }).click();
    await page.getByTestId('detail-pane').waitFor();

    const handle = page.getByTitle('ドラッグでサイズ調整 / ダブルクリックでリセット');
    const column = handle.locator('xpath=preceding-sibling::div[1]');
    const width = async () => Math.round((await column.boundingBox()).width);
    assert.equal(await width(), 300);
    const box = await handle.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (const dx of [10, 20, 30]) await page.mouse.move(x + dx, y);
    assert.equal(await page.evaluate(() => document.body.style.cursor), 'col-resize');
    await page.mouse.up();
    await eventuallyEqual(width, 330, "the column's width after the drag");
    assert.equal(await page.evaluate(() => document.body.style.cursor), '');
    await handle.dblclick();
    await eventuallyEqual(width, 300, "the column's width after the double click");
    await shot(page, 'pane-resize');
  });
});
