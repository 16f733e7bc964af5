// The session detail's test tab against the stand-in: a quiz generated through its job,
// answered question by question, its attempt reported once; the reflection kept locally.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

const turn = (i, startMs, text) => ({ id: `t${i}`, stableKey: `k${i}`, speakerLabel: '佐藤', startMs, endMs: startMs + 9000, text });
const SESSION = {
  owner: 'erin', id: 's-quiz', title: '光合成の講義', mode: 'lecture', createdAt: new Date().toISOString(), audioSeconds: 120,
  turns: [
    turn(1, 0, '今日は光合成について学びます。'),
    turn(2, 15_000, '葉緑体が光のエネルギーを受け取ります。'),
    turn(3, 30_000, '二酸化炭素と水から糖が作られます。'),
    turn(4, 45_000, 'そのとき酸素が放出されます。'),
    turn(5, 60_000, '次回は呼吸との違いを扱います。'),
  ],
};
const requests = async (method, path) => (await backendLog(env.service)).requests.filter((r) => r.method === method && r.path === path);

test('a quiz is generated through its job, answered (3 of 5 right) and its attempt reported once', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [{ ...SESSION, transcript: SESSION.turns.map((t) => t.text).join('\n') }] }, jobs: { hold: true } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 1000 });
    const pane = await openFromLibrary(page, 's-quiz', '光合成の講義');
    await pane.getByRole('tab', { name: 'テスト' }).click();
    const tab = pane.getByTestId('test-tab');
    await tab.getByText('テストがまだ作成されていません').waitFor();

    await tab.getByRole('button', { name: 'テストを作成' }).click();
    await tab.getByTestId('quiz-progress').getByText('テストを作成中...').waitFor();
    const [job] = await requests('POST', '/jobs');
    assert.deepEqual(job.json, { scope: { type: 'session', session_id: 's-quiz' }, type: 'quiz.generate' });
    await control(env.service, { jobs: { advance: 1 } });
    await tab.getByText('サーバー: running').waitFor();
    await control(env.service, { jobs: { advance: true } });
    const questions = tab.getByTestId('quiz-question');
    await questions.first().waitFor();
    assert.equal(await questions.count(), 5);

    // The stand-in's answers run A, B, C, D, A: three right, then two wrong.
    const pick = (n, id) => questions.nth(n).getByRole('button', { name: new RegExp(`^${id}\\.`) }).click();
    await pick(0, 'A');
    await pick(1, 'B');
    await pick(2, 'A');
    await tab.getByText('3/5').waitFor();
    await questions.nth(2).getByTestId('quiz-explanation').waitFor();
    assert.equal(await questions.nth(2).locator('[data-grade="wrong"]').count(), 1);
    await questions.nth(2).scrollIntoViewIfNeeded();
    await shot(page, 'quiz-run', pane);
    await pick(3, 'D');
    await pick(4, 'B');
    const result = tab.getByTestId('quiz-result');
    await result.getByText('📖 要復習').waitFor();
    await result.getByText('60%').waitFor();
    await result.getByText('正解 3').waitFor();
    await result.scrollIntoViewIfNeeded();
    await shot(page, 'quiz-result', pane);

    await eventually(async () => (await requests('POST', '/sessions/s-quiz/quiz-attempts')).length === 1, 'the attempt to reach the stand-in');
    const [attempt] = await requests('POST', '/sessions/s-quiz/quiz-attempts');
    assert.deepEqual(attempt.json, { quizVersion: 1, total: 5, answered: 5, correct: 3, completed: true, durationSec: 0 });

    // A reflection is kept on this computer and comes back when the tab opens again.
    await tab.getByRole('textbox', { name: /結論や主旨/ }).fill('光合成は光で糖を作る仕組み');
    await tab.getByText('保存済').waitFor();
    await pane.getByRole('tab', { name: '要約' }).click();
    await pane.getByRole('tab', { name: 'テスト' }).click();
    assert.equal(await pane.getByRole('textbox', { name: /結論や主旨/ }).inputValue(), '光合成は光で糖を作る仕組み');
    assert.equal((await requests('POST', '/sessions/s-quiz/quiz-attempts')).length, 1);
  });
});
