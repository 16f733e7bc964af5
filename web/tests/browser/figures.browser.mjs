// The figures of one short session as the screens show them: its length on the home
// and library cards, in its detail and in the insights' counter and overview; where the
// insights' counters and chart come from sources that disagree, the page says so.
import assert from 'node:assert/strict';
import { control, env, shot, signedIn, test, withBrowser } from './harness.mjs';

// Today at noon in Tokyo, the test browser's zone, or earlier today when that is still ahead.
const today = () => new Date(Math.min(Date.now() - 60_000, Math.floor((Date.now() + 9 * 3_600_000) / 86_400_000) * 86_400_000 + 3 * 3_600_000)).toISOString();
const user = { users: { yui: { hasUsername: true, username: 'yui' }, ken: { hasUsername: true, username: 'ken' } } };

test('a 17 s session reads 17秒 on the home and library cards, in its detail and in the insights; counters unlike the chart say where they come from', async () => {
  await control(env.service, { ...user, seed: { sessions: [{ owner: 'yui', id: 's-short', title: '短い打ち合わせ', mode: 'meeting', createdAt: today(), durationSec: 17 }] } });
  const native = await signedIn('yui');
  await withBrowser(native, async (page) => {
    const length = (card) => card.getByText(/^\d+(秒|分)$/);
    await page.goto(`${env.site.origin}/`);
    const homeCard = page.getByTestId('home').locator('[data-session-id="s-short"]');
    assert.equal(await length(homeCard).textContent(), '17秒');

    await page.keyboard.press('Control+2');
    const libraryCard = page.getByTestId('library-wide').locator('[data-session-id="s-short"]');
    assert.equal(await length(libraryCard).textContent(), '17秒');
    await libraryCard.click();
    // Beside the open detail the library shows its narrow rows.
    assert.equal(await length(page.getByTestId('library-narrow').locator('[data-session-id="s-short"]')).textContent(), '17秒');
    const pane = page.getByTestId('detail-pane');
    await pane.getByRole('heading', { level: 1, name: '短い打ち合わせ' }).waitFor();
    assert.match(await pane.getByTestId('session-meta').textContent(), /•17秒•/);

    await page.getByTestId('sidebar').getByRole('button', { name: /インサイト/ }).click();
    const view = page.getByTestId('insights');
    const overview = view.getByRole('region', { name: '概要' });
    await overview.filter({ hasText: '今月の合計録音時間は 17秒 です。' }).waitFor();
    assert.equal(await view.getByRole('group', { name: '今月の録音時間' }).textContent(), '今月の録音時間17秒');
    assert.equal(await view.getByTestId('insights-sources').count(), 0);

    // A session shared with the user is in the session list the counters read, not in
    // the usage timeline of the user's own recordings the chart reads.
    await control(env.service, { seed: { sessions: [{ owner: 'ken', id: 's-shared', title: '共有された会議', createdAt: today(), durationSec: 40, members: [{ uid: 'yui', role: 'viewer' }] }] } });
    await page.reload();
    await page.getByTestId('sidebar').getByRole('button', { name: /インサイト/ }).click();
    await view.getByRole('group', { name: '今月の録音時間' }).filter({ hasText: '57秒' }).waitFor();
    assert.match(await overview.textContent(), /今月の合計録音時間は 17秒 です。/);
    assert.equal(
      await view.getByTestId('insights-sources').textContent(),
      '上の数値はセッション一覧（新しい200件まで）から、グラフと概要はサーバーの利用統計から集計しているため、値が異なることがあります。',
    );
    await shot(page, 'insights-sources');
  });
});
