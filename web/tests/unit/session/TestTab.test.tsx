import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TestTab } from '../../../src/features/session/components/TestTab';
import { resetGenerations, useGenerationStore } from '../../../src/stores/generationStore';
import { apiCalls, installFakeShell, renderUi, respond, screen, useFakeTime, waitFor, within } from '../harness';
import { keepItem, keptItem, signInAs } from '../harness/account';

const QUIZ = 'GET /sessions/s1/artifacts/quiz';
const ATTEMPT = 'POST /sessions/s1/quiz-attempts';

/** Five questions whose answers are B, A, C, D and B. */
const FIVE = ['B', 'A', 'C', 'D', 'B']
  .map((a, i) => `## Q${i + 1}\n問い ${i + 1}\n- A. 選択肢 A\n- B. 選択肢 B\n- C. 選択肢 C\n- D. 選択肢 D\n**Answer:** ${a}\n**解説**: 正解は ${a}`)
  .join('\n\n');

const question = (n: number) => screen.getAllByTestId('quiz-question')[n];
const choose = (n: number, id: string) => within(question(n)).getByRole('button', { name: new RegExp(`^${id}\\.`) });

describe('TestTab', () => {
  beforeEach(() => {
    resetGenerations();
    localStorage.clear();
    signInAs('alice');
  });
  afterEach(() => vi.useRealTimers());

  it('runs the quiz: each question answered once and graded; 3 of 5 right is 60 % 要復習, the attempt sent once', async () => {
    const attempts: unknown[] = [];
    const shell = installFakeShell({
      [QUIZ]: () => ({ status: 'completed', result: { markdown: FIVE } }),
      [ATTEMPT]: (_p, body) => (attempts.push(body), { ok: true }),
    });
    const { user } = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    await screen.findByTestId('quiz-run');
    expect(screen.getByText('0/5')).toBeTruthy();

    await user.click(choose(0, 'B'));
    expect(choose(0, 'B').dataset.grade).toBe('correct');
    expect(within(question(0)).getByTestId('quiz-explanation').textContent).toBe('解説正解は B');
    // A later click on the same question changes nothing.
    await user.click(choose(0, 'A'));
    expect(choose(0, 'A').dataset.grade).toBeUndefined();
    await user.click(choose(1, 'C'));
    expect([choose(1, 'C').dataset.grade, choose(1, 'A').dataset.grade]).toEqual(['wrong', 'correct']);
    await user.click(choose(2, 'C'));
    await user.click(choose(3, 'A'));
    expect(screen.getByText('4/5')).toBeTruthy();
    expect(screen.queryByTestId('quiz-result')).toBeNull();
    await user.click(choose(4, 'B'));

    const result = within(screen.getByTestId('quiz-result'));
    expect(result.getByText('📖 要復習')).toBeTruthy();
    expect(result.getByText('60%')).toBeTruthy();
    expect(['正解 3', '不正解 2', '/ 5問', 'あと少しです！間違えた部分を中心にもう一度内容を確認しましょう。'].every((t) => result.queryByText(t))).toBe(true);
    expect(result.getByRole('button', { name: '間違いを確認する' })).toBeTruthy();
    await waitFor(() => expect(attempts).toEqual([{ quizVersion: 1, total: 5, answered: 5, correct: 3, completed: true, durationSec: 0 }]));
    await user.click(choose(4, 'A'));
    expect(apiCalls(shell).filter((c) => c === ATTEMPT)).toHaveLength(1);

    // The Markdown and the interactive quiz take turns.
    await user.click(screen.getByRole('button', { name: 'Markdown' }));
    expect(screen.getByTestId('markdown-view').textContent).toContain('問い 1');
    expect(screen.queryByTestId('quiz-run')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'インタラクティブ' }));
    expect(screen.getByTestId('quiz-run')).toBeTruthy();
  });

  it('a failed read of the quiz offers no new quiz over it: the failure in place, and 再試行 shows the quiz', async () => {
    let broken = true;
    installFakeShell({ [QUIZ]: () => (broken ? Promise.reject('500: {"error":"artifact store down"}') : { status: 'completed', result: { markdown: FIVE } }) });
    const { user } = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('テストを読み込めませんでした');
    expect(failure.textContent).not.toContain('artifact store down');
    expect(screen.queryByRole('button', { name: 'テストを作成' })).toBeNull();
    expect(screen.queryByText('テストがまだ作成されていません')).toBeNull();
    broken = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await screen.findByTestId('quiz-run');
  });

  it('a quiz never made (the backend\'s "artifact not found") is the offer; any other 404 is a failure in place', async () => {
    let reply: unknown = respond(404, '<html><body>Not Found</body></html>');
    installFakeShell({ [QUIZ]: () => reply });
    const { user } = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('テストを読み込めませんでした');
    expect(failure.textContent).not.toContain('html');
    expect(screen.queryByRole('button', { name: 'テストを作成' })).toBeNull();
    reply = respond(404, { error: 'artifact not found' });
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    await screen.findByText('テストがまだ作成されていません');
    expect(screen.getByRole('button', { name: 'テストを作成' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the model\'s HTML in a question as text, and its javascript: link inert', async () => {
    const md = '## Q1\n<script>window.hit = 1</script> どれ？ <img src=x onerror="window.hit=2">\n\n[詳細](javascript:window.hit=3)\n- A. <b>x</b>\n- B. y\nAnswer: A\n解説: <script>window.hit = 4</script>';
    installFakeShell({ [QUIZ]: () => ({ status: 'completed', result: { markdown: md } }), [ATTEMPT]: () => ({ ok: true }) });
    const { user, container } = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    await screen.findByTestId('quiz-run');
    await user.click(choose(0, 'A'));
    await user.click(screen.getByText('詳細'));
    expect(container.querySelector('script, img, b, a')).toBeNull();
    expect(question(0).textContent).toContain('<script>window.hit = 1</script> どれ？ <img src=x onerror="window.hit=2">');
    expect(within(question(0)).getByTestId('quiz-explanation').textContent).toBe('解説<script>window.hit = 4</script>');
    expect((window as { hit?: number }).hit).toBeUndefined();
  });

  it('generates a quiz through a job: the progress with the server status, then the quiz and the session read again', async () => {
    const time = useFakeTime();
    let artifact: unknown = respond(404, { error: 'artifact not found' });
    const jobs: unknown[] = [];
    installFakeShell({
      [QUIZ]: () => artifact,
      'POST /jobs': (_p, body) => (jobs.push(body), { jobId: 'job-7', status: 'queued' }),
    });
    const reload = vi.fn();
    const { user } = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript={false} onReloadSession={reload} />);
    // The first read fails silently: the empty state, with the note for a session without transcript.
    await screen.findByText('テストがまだ作成されていません');
    expect(screen.getByText('文字起こしがない場合、作成に失敗する可能性があります')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();

    artifact = { status: 'running' };
    await user.click(screen.getByRole('button', { name: 'テストを作成' }));
    expect(jobs).toEqual([{ scope: { type: 'session', session_id: 's1' }, type: 'quiz.generate' }]);
    expect(useGenerationStore.getState().active['s1:quiz']).toMatchObject({ jobId: 'job-7', status: 'polling' });
    expect(screen.getByTestId('quiz-progress').textContent).toBe('テストを作成中...しばらくお待ちください');
    await time.advance(1500);
    expect(screen.getByTestId('quiz-progress').textContent).toBe('テストを作成中...サーバー: running');

    artifact = { status: 'ready', result: { markdown: FIVE } };
    await time.advance(3000);
    expect(await screen.findAllByTestId('quiz-question')).toHaveLength(5);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(useGenerationStore.getState().active).toEqual({});
  });

  it.each([
    ['the generation fails', { status: 'failed', errorReason: '文字起こしがありません' }, 'job', '文字起こしがありません'],
    ['the generation fails without a reason', { status: 'failed' }, 'job', '生成に失敗しました'],
    ['the job cannot be made', null, 'no job', 'テストジョブの作成に失敗: サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。'],
  ])('%s: the error with "再生成"', async (_name, failed, job, text) => {
    const time = useFakeTime();
    installFakeShell({
      [QUIZ]: () => failed ?? { status: 'none' },
      'POST /jobs': () => (job === 'job' ? { jobId: 'j' } : Promise.reject('500: down')),
    });
    const { user } = renderUi(<TestTab sessionId="s1" quizMarkdown={FIVE} hasTranscript onReloadSession={() => undefined} />);
    await user.click(await screen.findByRole('button', { name: '再生成' }));
    await time.advance(1500);
    const banner = await screen.findByRole('alert');
    expect(within(banner).getByText(text)).toBeTruthy();
    expect(within(banner).getByRole('button', { name: '再生成' })).toBeTruthy();
    expect(useGenerationStore.getState().active).toEqual({});
    await user.click(within(banner).getByRole('button', { name: '閉じる' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('saves a reflection 600 ms after the last change, shows 保存済 for 1.2 s, and never saves an emptied field', async () => {
    const time = useFakeTime();
    installFakeShell({ [QUIZ]: () => ({ status: 'none' }) });
    keepItem('alice', 'sd_freeResp_s1_next-action', '資料を共有する');
    const view = renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    const field = (name: RegExp) => screen.getByRole('textbox', { name }) as HTMLTextAreaElement;
    expect(field(/次に取るべきアクション/).value).toBe('資料を共有する');
    expect(field(/結論や主旨/).placeholder).toBe('例: 今回は〜について話し合い、〜という方向で進める');

    await view.user.type(field(/結論や主旨/), '予算確定');
    await time.advance(599);
    expect(keptItem('alice', 'sd_freeResp_s1_conclusion')).toBeNull();
    await time.advance(1);
    expect(keptItem('alice', 'sd_freeResp_s1_conclusion')).toBe('予算確定');
    await time.flush();
    expect(screen.getByText('保存済')).toBeTruthy();
    await time.advance(1200);
    await time.flush();
    expect(screen.queryByText('保存済')).toBeNull();

    await view.user.clear(field(/次に取るべきアクション/));
    await time.advance(2000);
    expect(keptItem('alice', 'sd_freeResp_s1_next-action')).toBe('資料を共有する');
    view.unmount();
    renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    expect(field(/次に取るべきアクション/).value).toBe('資料を共有する');
  });

  it("keeps reflections per account, a text typed just before the tab goes included; the next account sees none of them", async () => {
    installFakeShell({ [QUIZ]: () => ({ status: 'none' }) });
    const tab = () => renderUi(<TestTab sessionId="s1" quizMarkdown="" hasTranscript onReloadSession={() => undefined} />);
    const conclusion = () => screen.getByRole('textbox', { name: /結論や主旨/ }) as HTMLTextAreaElement;
    const alice = tab();
    await alice.user.type(conclusion(), 'Aの結論');
    alice.unmount();
    expect(keptItem('alice', 'sd_freeResp_s1_conclusion')).toBe('Aの結論');

    signInAs('bob');
    const bob = tab();
    expect(conclusion().value).toBe('');
    bob.unmount();
    signInAs('alice');
    tab();
    expect(conclusion().value).toBe('Aの結論');
  });
});
