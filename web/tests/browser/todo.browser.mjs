// The TODO section over the stand-in backend.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

// Dates as the page reads them: the browser runs in Asia/Tokyo.
const tokyoDay = (offset) => new Date(Date.now() + 9 * 3_600_000 + offset * 86_400_000).toISOString().slice(0, 10);

/** The page loaded anew with the TODO section shown. */
async function openTodo(page) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
  await page.keyboard.press('Control+6');
  return page.getByTestId('todo-page');
}

test('to-dos by month and day with the counters, a candidate accepted, a to-do done, a session link', async () => {
  await control(env.service, {
    users: { noa: { hasUsername: true, username: 'noa' } },
    seed: { sessions: [{ owner: 'noa', id: 's-weekly', title: '週次PM定例 - 第4回', mode: 'meeting' }] },
    todos: {
      items: [
        { owner: 'noa', id: 't-late', title: '議事録を共有する', due_date: tokyoDay(-2), priority: 'high', source: { session_id: 's-weekly', session_title: '週次PM定例 - 第4回' } },
        { owner: 'noa', id: 't-today', title: '見積もりを送る', due_date: tokyoDay(0) },
        { owner: 'noa', id: 't-today-9', title: '先方に電話', due_date: `${tokyoDay(0)}T09:00` },
        { owner: 'noa', id: 't-next', title: 'デモ環境の準備', due_date: tokyoDay(1) },
        { owner: 'noa', id: 't-far', title: '四半期の振り返り', due_date: tokyoDay(40) },
        { owner: 'noa', id: 't-done', title: '会議室の予約', status: 'done' },
        { owner: 'noa', id: 't-none', title: 'アンケートを作る' },
      ],
      candidates: [
        { owner: 'noa', id: 'c-1', title: 'リリースノートを書く', session_id: 's-weekly', session_title: '週次PM定例 - 第4回' },
        { owner: 'noa', id: 'c-2', title: '全員に共有', session_id: 's-weekly', session_title: '週次PM定例 - 第4回' },
      ],
    },
  });
  const native = await signedIn('noa');
  await withBrowser(native, async (page) => {
    const todo = await openTodo(page);
    await todo.getByText('確認待ちのTODO候補が 2 件').waitFor();
    assert.equal(await todo.getByTestId('todo-stats').textContent(), '未完了6完了1期限切れ1候補2');
    const dayHeads = await todo.getByTestId('todo-day').evaluateAll((ds) => ds.map((d) => d.firstElementChild.textContent));
    assert.equal(dayHeads[1], 'TODAY1');
    assert.equal(dayHeads[2], 'TODAY1', 'a due time makes a section of its own with the same label');
    assert.equal(dayHeads[3], '明日1');
    assert.equal(dayHeads.at(-1), '日付なし1');
    await shot(page, 'todo');

    await todo.getByRole('button', { name: '承認' }).first().click();
    await todo.getByText('確認待ちのTODO候補が 1 件').waitFor();
    await todo.getByText('リリースノートを書く').waitFor();
    // The counters are read again after the change.
    await todo.getByTestId('todo-stats').filter({ hasText: '未完了7完了1期限切れ1候補1' }).waitFor();

    await todo.getByRole('checkbox', { name: '議事録を共有する' }).click();
    await eventually(async () => (await todo.getByRole('checkbox', { name: '議事録を共有する' }).getAttribute('aria-checked')) === 'true', 'done');
    await todo.getByRole('button', { name: '期限切れ' }).click();
    await todo.getByText('期限切れのTODOはありません').waitFor();
    await todo.getByRole('button', { name: 'すべて' }).click();

    await todo.getByPlaceholder('新しいTODOを入力...').fill('請求書を確認');
    await page.keyboard.press('Enter');
    await todo.getByText('請求書を確認').waitFor();
    const log = (await backendLog(env.service)).requests.filter((r) => r.path.startsWith('/todos') && r.method === 'POST');
    assert.deepEqual(log.map((r) => r.path), ['/todos/candidates/c-1:accept', '/todos/t-late:toggle_done', '/todos']);

    await todo.getByTitle('セッション: 週次PM定例 - 第4回').first().click();
    await page.getByTestId('library-narrow').waitFor();
    assert.equal(await page.getByTestId('library-narrow').locator('[data-session-id="s-weekly"]').getAttribute('aria-current'), 'true');
  });
});

test('counters: one the backend gives out of range shows as unknown, not 0; a candidate count unlike the listed candidates says where it comes from', async () => {
  await control(env.service, {
    users: { noa: { hasUsername: true, username: 'noa' } },
    todos: { candidates: [{ owner: 'noa', id: 'c-1', title: 'リリースノートを書く' }] },
    script: [{ method: 'GET', path: '/todos/stats', body: { openCount: -1, doneCount: 1.5, overdueCount: '2', candidateCount: 1e300 }, times: 1 }],
  });
  const native = await signedIn('noa');
  await withBrowser(native, async (page) => {
    const todo = await openTodo(page);
    await todo.getByText('確認待ちのTODO候補が 1 件').waitFor();
    const tiles = todo.getByTestId('todo-stats');
    await tiles.waitFor();
    assert.equal(await tiles.textContent(), '未完了—完了—期限切れ—候補—');
    assert.equal(await tiles.getByLabel('サーバーの件数を読み取れませんでした').count(), 4);
    assert.equal(await todo.getByTestId('todo-stats-source').count(), 0);
    await shot(page, 'todo-counters-unreadable');

    // The counters' own figure for the candidates, beside a list that has another number.
    await control(env.service, { script: [{ method: 'GET', path: '/todos/stats', body: { openCount: 0, doneCount: 0, overdueCount: 0, candidateCount: 3 } }] });
    await openTodo(page);
    await tiles.filter({ hasText: '未完了0完了0期限切れ0候補3' }).waitFor();
    await todo.getByText('確認待ちのTODO候補が 1 件').waitFor();
    assert.equal(await todo.getByTestId('todo-stats-source').textContent(), '候補の件数（3）はサーバーの集計で、確認待ちの一覧（1 件）とは別に数えています。');
  });
});
