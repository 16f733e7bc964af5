// The calendar section against the stand-in: the month's counts, the day list, moving
// between months, and the search that replaces the calendar.
import assert from 'node:assert/strict';
import { backendLog, control, env, shot, signedIn, test, withBrowser } from './harness.mjs';
import { walkFailedReads } from './failedReads.mjs';

// The test browser runs in Asia/Tokyo; sessions are made at noon there (03:00 UTC), so
// the stand-in's UTC days and the page's local days agree.
const TOKYO_MS = 9 * 3_600_000;
const tokyoToday = () => {
  const d = new Date(Date.now() + TOKYO_MS);
  return { y: d.getUTCFullYear(), m: d.getUTCMonth() + 1 };
};
const monthOf = (y, m, delta) => {
  const d = new Date(Date.UTC(y, m - 1 + delta, 1));
  return { y: d.getUTCFullYear(), m: d.getUTCMonth() + 1, last: new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 0)).getUTCDate() };
};
const noon = ({ y, m }, day, minutes = 0) => new Date(Date.UTC(y, m - 1, day, 3, minutes)).toISOString();
const pad = (n) => String(n).padStart(2, '0');

async function openCalendar(page) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('sidebar').getByRole('button', { name: /カレンダー/ }).click();
  const screen = page.getByTestId('calendar');
  await screen.waitFor();
  return screen;
}

test('counts per day and the day list; the next month keeps the selected day', async () => {
  const { y, m } = tokyoToday();
  const next = monthOf(y, m, 1);
  const prev = monthOf(y, m, -1);
  await control(env.service, {
    users: { kai: { hasUsername: true, username: 'kai' } },
    seed: { sessions: [
      { owner: 'kai', id: 'weekly', title: '週次定例', mode: 'meeting', createdAt: noon({ y, m }, 10), durationSec: 1830 },
      { owner: 'kai', title: '', createdAt: noon({ y, m }, 10, 30) },
      { owner: 'kai', title: '振り返り', mode: 'memo', createdAt: noon({ y, m }, 20) },
      { owner: 'kai', title: '先月の講義', createdAt: noon(prev, 15) },
      { owner: 'kai', title: '来月の会議', mode: 'meeting', createdAt: noon(next, 5) },
      { owner: 'other', title: '他人の会議', createdAt: noon({ y, m }, 10) },
    ] },
  });
  const native = await signedIn('kai');
  await withBrowser(native, async (page) => {
    await openCalendar(page);
    const heading = page.getByTestId('month-heading');
    await heading.filter({ hasText: new RegExp(`^${y}年${m}月3件$`) }).waitFor();
    const day10 = page.getByRole('gridcell', { name: `${m}月10日 2件` });
    assert.equal(await page.getByRole('gridcell', { name: `${m}月20日 1件` }).count(), 1);
    assert.equal(await page.getByRole('gridcell', { name: /件$/ }).count(), 2);

    await day10.click();
    assert.equal(await day10.getAttribute('aria-selected'), 'true');
    const list = page.getByRole('region', { name: '選択した日のセッション' });
    const dayHeading = list.getByRole('heading');
    await dayHeading.filter({ hasText: new RegExp(`^${m}月10日 \\(.\\)2件$`) }).waitFor();
    assert.deepEqual(await list.getByRole('button').allTextContents(), ['無題12:30講義', '週次定例12:00 / 30分会議']);
    await shot(page, 'calendar');

    await list.getByRole('button', { name: /週次定例/ }).click();
    await page.getByTestId('detail-pane').waitFor();

    await page.getByRole('button', { name: '次の月' }).click();
    await heading.filter({ hasText: new RegExp(`^${next.y}年${next.m}月1件$`) }).waitFor();
    await page.getByRole('gridcell', { name: `${next.m}月5日 1件` }).waitFor();
    await dayHeading.filter({ hasText: new RegExp(`^${m}月10日 \\(.\\)$`) }).waitFor();
    await list.getByText('セッションがありません').waitFor();

    await page.getByRole('button', { name: '前の月' }).click();
    await page.getByRole('button', { name: '前の月' }).click();
    await heading.filter({ hasText: new RegExp(`^${prev.y}年${prev.m}月1件$`) }).waitFor();

    const asked = (await backendLog(env.service)).requests.filter((r) => r.method === 'GET' && r.path === '/sessions').map((r) => r.query);
    assert.ok(asked.includes(`?sort=created_at&order=desc&from_date=${next.y}-${pad(next.m)}-01&to_date=${next.y}-${pad(next.m)}-${pad(next.last)}&limit=100`), asked.join('\n'));
  });
});

test('search: the results replace the calendar; the no-hit text follows the field until "クリア"', async () => {
  const { y, m } = tokyoToday();
  await control(env.service, {
    users: { sora: { hasUsername: true, username: 'sora' } },
    seed: { sessions: [
      { owner: 'sora', title: '週次定例', mode: 'meeting', status: 'finalized', createdAt: noon({ y, m }, 3), durationSec: 1830 },
      { owner: 'sora', title: '講義ノート', status: 'transcribed', createdAt: noon({ y, m }, 4) },
    ] },
  });
  const native = await signedIn('sora');
  await withBrowser(native, async (page) => {
    const calendar = await openCalendar(page);
    const field = calendar.getByRole('textbox', { name: 'セッションを検索' });
    assert.equal(await calendar.getByRole('button', { name: '検索' }).isDisabled(), true);
    await field.fill('定例');
    await field.press('Enter');
    const results = page.getByRole('region', { name: '検索結果' });
    await results.getByText('1件').waitFor();
    assert.deepEqual(await results.getByRole('button').allTextContents(), [`週次定例${y}年${m}月3日 12:0030分会議完了`]);
    assert.equal(await page.getByRole('region', { name: 'カレンダー' }).count(), 0);

    await field.fill('該当なし');
    await calendar.getByRole('button', { name: '検索' }).waitFor({ state: 'detached' });
    await field.press('Enter');
    await results.getByText('「該当なし」に一致するセッションが見つかりません').waitFor();
    await field.fill('該当なしです');
    await results.getByText('「該当なしです」に一致するセッションが見つかりません').waitFor();
    await shot(page, 'calendar-no-hits');

    await page.getByRole('button', { name: 'クリア' }).click();
    assert.equal(await field.inputValue(), '');
    await page.getByRole('region', { name: 'カレンダー' }).waitFor();
    assert.equal(await results.count(), 0);
  });
});

test('a failed read of the month is shown over the calendar, with 再試行', async () => {
  const { y, m } = tokyoToday();
  await control(env.service, {
    users: { ren: { hasUsername: true, username: 'ren' } },
    seed: { sessions: [{ owner: 'ren', title: '月初の定例', createdAt: noon({ y, m }, 1) }] },
  });
  const native = await signedIn('ren');
  await withBrowser(native, async (page) => {
    await walkFailedReads(page, {
      screen: 'calendar',
      path: '/sessions',
      open: openCalendar,
      title: 'カレンダーを読み込めませんでした',
      empty: 'セッションがありません',
      content: (view) => view.getByTestId('month-heading').filter({ hasText: new RegExp(`^${y}年${m}月1件$`) }),
    });
  });
});
