import { beforeEach, describe, expect, it } from 'vitest';
import { resetGenerations, useGenerationStore, TIMEOUT_TEXT } from '../../../src/stores/generationStore';
import { ActivityStrip } from '../../../src/shell/ActivityStrip';
import { apiCalls, installFakeShell, renderUi, screen, useFakeTime } from '../harness';

const QUIZ = 'GET /sessions/s1/artifacts/quiz';
const entry = () => useGenerationStore.getState().active['s1:quiz'];
const start = () => useGenerationStore.getState().startGeneration('s1', 'quiz', 'job-1');
const reads = (shell: ReturnType<typeof installFakeShell>) => apiCalls(shell).filter((c) => c === QUIZ).length;

describe('GenerationStore', () => {
  beforeEach(resetGenerations);

  it('polls 1.5 s after the start, then every 3 s; ready without content goes on, content completes it', async () => {
    const time = useFakeTime();
    let reply: unknown = { status: 'ready' };
    const shell = installFakeShell({ [QUIZ]: () => reply });
    start();
    expect(entry()).toMatchObject({ status: 'polling', pollCount: 0, jobId: 'job-1', startedAt: Date.now() });
    await time.advance(1499);
    expect(reads(shell)).toBe(0);
    await time.advance(1);
    expect(reads(shell)).toBe(1);
    expect(entry()).toMatchObject({ status: 'polling', pollCount: 1, serverStatus: 'ready' });
    await time.advance(2999);
    expect(reads(shell)).toBe(1);
    reply = { status: 'succeeded', result: { json: { questions: [] } } };
    await time.advance(1);
    expect(entry()).toMatchObject({ status: 'completed', pollCount: 2, progressPercent: 100, serverStatus: 'succeeded' });
    await time.advance(30_000);
    expect(reads(shell)).toBe(2);
  });

  it.each([
    [{ status: 'failed', errorReason: '理由', error: 'e' }, '理由'],
    [{ status: 'ERROR', error: 'e' }, 'e'],
    [{ status: 'failed' }, '生成に失敗しました'],
  ])('a failed artifact %o fails the entry with %s', async (reply, text) => {
    const time = useFakeTime();
    installFakeShell({ [QUIZ]: () => reply });
    start();
    await time.advance(1500);
    expect(entry()).toMatchObject({ status: 'failed', error: text });
  });

  it('fails after 8 failed reads in a row; a good read in between starts the count anew', async () => {
    const time = useFakeTime();
    let n = 0;
    // A failed read tries the client, then the command once: reads 1-2 fail, read 3 succeeds, then 8 fail.
    installFakeShell({ [QUIZ]: () => (++n === 5 ? { status: 'running' } : Promise.reject('503: busy')) });
    start();
    await time.advance(1500);
    expect(entry()).toMatchObject({ consecutiveErrors: 1, pollCount: 1 });
    for (let i = 0; i < 30 && entry().status === 'polling'; i++) await time.advance(3000);
    expect(entry()).toMatchObject({ status: 'failed', error: 'ポーリングエラー: 503: busy', consecutiveErrors: 8, pollCount: 11 });
  });

  it('fails after 120 polls without content', async () => {
    const time = useFakeTime();
    const shell = installFakeShell({ [QUIZ]: () => ({ status: 'running' }) });
    start();
    await time.advance(1500 + 119 * 3000);
    expect(entry()).toMatchObject({ status: 'polling', pollCount: 120 });
    await time.advance(3000);
    expect(entry()).toMatchObject({ status: 'failed', error: TIMEOUT_TEXT, pollCount: 120 });
    expect(reads(shell)).toBe(120);
  });

  it('skips an entry whose read is on its way, and drops the reply of an entry cleared meanwhile', async () => {
    const time = useFakeTime();
    const answers: ((v: unknown) => void)[] = [];
    const shell = installFakeShell({ [QUIZ]: () => new Promise((resolve) => answers.push(resolve)) });
    start();
    await time.advance(1500 + 3000 * 3);
    expect(reads(shell)).toBe(1);
    answers[0]({ status: 'running' });
    await time.flush();
    expect(entry().pollCount).toBe(1);
    await time.advance(3000);
    expect(reads(shell)).toBe(2);
    useGenerationStore.getState().clearGeneration('s1', 'quiz');
    answers[1]({ status: 'ready', markdown: 'q' });
    await time.flush();
    expect(entry()).toBeUndefined();
    start();
    await time.advance(1500);
    expect(entry()).toMatchObject({ status: 'polling', pollCount: 0 });
  });
});

describe('the activity strip', () => {
  beforeEach(resetGenerations);

  it('shows generations that poll or failed; closing a failed one clears it', async () => {
    installFakeShell();
    const s = useGenerationStore.getState();
    s.startGeneration('s1', 'quiz', 'j1');
    s.startGeneration('s2', 'summary_v2', 'j2');
    useGenerationStore.setState((st) => ({ active: { ...st.active, 's1:quiz': { ...st.active['s1:quiz'], status: 'failed', error: 'x' } } }));
    const { user } = renderUi(<ActivityStrip />);
    expect(screen.getByRole('status').textContent).toBe('クイズ生成に失敗しました閉じる要約を生成中');
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(Object.keys(useGenerationStore.getState().active)).toEqual(['s2:summary_v2']);
  });
});
