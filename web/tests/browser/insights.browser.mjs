// The insights section against the stand-in: the counters, both charts with a
// selection, the overview, the quiz card and the ranking.
import assert from 'node:assert/strict';
import { backendLog, control, env, shot, signedIn, test, withBrowser } from './harness.mjs';
import { walkFailedReads } from './failedReads.mjs';

// Sessions on past UTC days at 03:00 UTC at the latest (noon in Tokyo, the test browser's
// zone), so UTC and local days agree and today's session is never in the future.
const DAY_MS = 86_400_000;
const noonDaysAgo = (n) => {
  const now = Date.now();
  const midnight = Math.floor(now / DAY_MS) * DAY_MS;
  return new Date(midnight + Math.min(3 * 3_600_000, (now - midnight) / 2) - n * DAY_MS).toISOString();
};

test('counters, the bar and line charts with a selection, the overview, the quiz card and the ranking', async () => {
  const sessions = [
    [0, 2700, '要約済み'], [1, 600], [3, 1800, 'テスト済み'], [9, 3600], [10, 1200], [16, 900], [24, 5400, '要約済み'], [60, 7200],
  ].map(([days, durationSec, status], i) => ({ owner: 'rio', id: `ins-${i}`, title: `講義 ${i}`, createdAt: noonDaysAgo(days), durationSec, status: status ?? 'finalized' }));
  await control(env.service, { users: { rio: { hasUsername: true, username: 'rio' } }, seed: { sessions } });
  const native = await signedIn('rio');
  for (const [correct, total] of [[3, 4], [4, 5]]) {
    await fetch(`${env.service.origin}/sessions/ins-2/quiz-attempts`, {
      method: 'POST',
      headers: { authorization: `Bearer ${native.state.session.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ quizVersion: 1, total, answered: total, correct, completed: true, durationSec: 0 }),
    });
  }
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('sidebar').getByRole('button', { name: /インサイト/ }).click();
    const view = page.getByTestId('insights');
    const counter = (label) => view.getByRole('group', { name: label });
    await counter('今月のセッション').filter({ hasText: '7件' }).waitFor();
    assert.equal(await counter('今月の録音時間').textContent(), '今月の録音時間4時間30分');
    assert.equal(await counter('今月の要約').textContent(), '今月の要約2回');
    assert.equal(await counter('今月のテスト').textContent(), '今月のテスト1回');
    const quiz = view.getByRole('region', { name: 'テスト分析' });
    assert.equal(await quiz.textContent(), 'テスト分析78%正解率1テスト済み2総回答数');
    const log = (await backendLog(env.service)).requests.map((r) => `${r.method} ${r.path}${r.query}`);
    for (const path of ['GET /usage/analytics/me/timeline?period=month', 'GET /analytics/quiz?period=month', 'GET /sessions?sort=created_at&order=desc&limit=200']) {
      assert.ok(log.includes(path), path);
    }

    // The month's 30 days in Monday weeks.
    const chartCard = view.getByRole('region', { name: '録音時間の推移' });
    const pointsText = await chartCard.getByText(/データポイント/).textContent();
    const count = Number(/\((\d+)データポイント\)/.exec(pointsText)[1]);
    assert.ok(count === 5 || count === 6, pointsText);
    const bars = chartCard.getByTestId('bar-chart');
    assert.equal(await bars.locator('g[data-index] rect').count(), count);
    assert.match(await view.getByRole('region', { name: '概要' }).textContent(), /^概要今月の合計録音時間は 4時間30分 です。 平均は \d+分。最も多かったのは \d+\/\d+週 の 1時間30分 です。/);

    // The ranking's first is the busiest week; pressing its bar selects it.
    const ranking = view.getByRole('list', { name: 'ランキング' }).getByRole('listitem');
    const [top] = await ranking.allTextContents();
    const [, label] = /^1(.+週)1時間30分$/.exec(top);
    const labels = await bars.locator('text[text-anchor="middle"]').allTextContents();
    const index = labels.indexOf(label.replace('週', ''));
    const bar = bars.locator(`g[data-index="${index}"] rect`).first();
    const box = await bar.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height - 2);
    const selection = chartCard.getByTestId('chart-selection');
    await selection.filter({ hasText: new RegExp(`^1時間30分(\\+\\d+%)?${label}$`) }).waitFor();
    const detail = view.getByRole('region', { name: '詳細' });
    assert.match(await detail.textContent(), new RegExp(`^詳細${label}1時間30分`));
    await shot(page, 'insights-bar');

    await chartCard.getByRole('button', { name: 'ラインチャート' }).click();
    const line = chartCard.getByTestId('line-chart');
    await line.getByTestId('line-selection').waitFor();
    assert.match(await line.getByTestId('line-curve').getAttribute('d'), new RegExp(`^M52,[\\d.]+( C[\\d.,]+ [\\d.,]+ [\\d.,]+){${count - 1}}$`));
    const lbox = await line.boundingBox();
    await page.mouse.click(lbox.x + lbox.width - 2, lbox.y + lbox.height / 2);
    await selection.filter({ hasText: new RegExp(`${labels.at(-1)}週$`) }).waitFor();
    await shot(page, 'insights-line');

    await view.getByRole('button', { name: '週', exact: true }).click();
    await counter('今週のセッション').filter({ hasText: '3件' }).waitFor();
    assert.equal(await line.count(), 1);
    await chartCard.getByText('(7データポイント)').waitFor();
    assert.equal(await line.getByTestId('line-selection').count(), 0, 'a reload clears the selection');
    await view.getByRole('button', { name: 'セッション数' }).click();
    await view.getByRole('region', { name: 'セッション数の推移' }).waitFor();
    assert.match(await view.getByRole('region', { name: '概要' }).textContent(), /今週の合計セッション数は 3件 です。/);
  });
});

test('a failed read of the sessions is shown in place of the counters and the chart, with 再試行', async () => {
  await control(env.service, {
    users: { kou: { hasUsername: true, username: 'kou' } },
    seed: { sessions: [{ owner: 'kou', id: 'ins-f', title: '講義', createdAt: noonDaysAgo(1), durationSec: 1200 }] },
  });
  const native = await signedIn('kou');
  await withBrowser(native, async (page) => {
    await walkFailedReads(page, {
      screen: 'insights',
      path: '/sessions',
      open: async (p) => {
        await p.goto(`${env.site.origin}/`);
        await p.getByTestId('sidebar').getByRole('button', { name: /インサイト/ }).click();
        const view = p.getByTestId('insights');
        await view.waitFor();
        return view;
      },
      title: 'インサイトを読み込めませんでした',
      empty: '今月のセッション',
      content: '今月のセッション',
    });
  });
});
