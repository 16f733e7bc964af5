import { beforeEach, describe, expect, it } from 'vitest';
import { useChatStore, STREAM_END_GRACE_MS, type ChatMessage } from '../../../src/features/chat/chatStore';
import { STREAM_BOUND_MS, STREAM_QUIET_BOUND_MS } from '../../../src/api/bounds';
import { useUIStore } from '../../../src/stores/uiStore';
import { installFakeShell, useFakeTime, type FakeShell } from '../harness';
import { signInAs } from '../harness/account';

beforeEach(() => {
  useChatStore.setState(useChatStore.getInitialState());
  useUIStore.setState(useUIStore.getInitialState());
});

/** A shell whose streaming command answers only when the test says so. */
function streamingShell() {
  const shell = installFakeShell({ 'GET /sessions': () => ({ items: [] }) });
  const ends: { end: () => void; fail: (e: string) => void }[] = [];
  shell.handle('api_stream_post', () => new Promise<null>((resolve, reject) => ends.push({ end: () => resolve(null), fail: reject })));
  return { shell, ends };
}

async function started(shell: FakeShell, time: { flush: () => Promise<unknown> }, n = 1) {
  for (let i = 0; i < 20 && shell.calls.filter((c) => c.cmd === 'api_stream_post').length < n; i++) await time.flush();
  expect(shell.listenerCount('chat-stream')).toBe(1);
}

const last = () => useChatStore.getState().messages.at(-1) as ChatMessage;
const bodyOf = (shell: FakeShell, i = 0) => shell.calls.filter((c) => c.cmd === 'api_stream_post')[i].args.body as Record<string, unknown>;

describe('the chat stream', () => {
  it('streams tokens into the answer, notes the sessions used, and finishes with done and its state', async () => {
    const time = useFakeTime('2025-04-02T10:00:00Z');
    const { shell } = streamingShell();
    void useChatStore.getState().send('  会議は？ ');
    await started(shell, time);
    expect(useChatStore.getState().messages.map((m) => [m.role, m.content])).toEqual([['user', '会議は？'], ['assistant', '']]);
    expect(useChatStore.getState().sending).toBe(true);
    expect(shell.calls.find((c) => c.cmd === 'api_stream_post')!.args.path).toBe('/v1/chat/stream');

    shell.fire('chat-stream', { type: 'meta', used_sessions: [{ session_id: 's1', title: '定例' }], used_search: true });
    expect(useUIStore.getState().aiContextMode).toBe('auto-matched');
    expect(useChatStore.getState().sessions.s1).toEqual({ id: 's1', title: '定例' });
    shell.fire('chat-stream', { type: 'token', text: '決定' });
    shell.fire('chat-stream', { type: 'token', text: '事項' });
    expect(last().content).toBe('決定事項');

    await time.advance(1000);
    shell.fire('chat-stream', { type: 'done', full_text: '決定事項は二つです', conversation_state: { active_session_id: 's1' }, conversation_summary_next: '要約' });
    expect(last()).toEqual({ role: 'assistant', content: '決定事項は二つです', sessionRefs: ['s1'], usedSearch: true, createdAt: '2025-04-02T10:00:01.000Z' });
    const s = useChatStore.getState();
    expect([s.sending, s.streamedText, s.conversationSummary, s.conversationState]).toEqual([false, '', '要約', { active_session_id: 's1' }]);
    expect(shell.listenerCount('chat-stream')).toBe(0);

    // The next question carries them, and is about the session the conversation settled on.
    void useChatStore.getState().send('次は？');
    await started(shell, time, 2);
    expect(bodyOf(shell, 1)).toEqual({
      message: '次は？', ui_scope: 'session_detail', current_session_id: 's1',
      history: [{ role: 'user', text: '会議は？' }, { role: 'assistant', text: '決定事項は二つです' }],
      conversation_summary: '要約', conversation_state: { active_session_id: 's1' },
    });
  });

  it.each([
    ['done without full_text keeps the streamed text', ['部分'], { type: 'done' }, '部分'],
    ['done with neither', [], { type: 'done', full_text: '' }, '(応答を取得できませんでした)'],
    // The failure's own text goes to the log; the answer says in Japanese what happened.
    ['an error', ['部分'], { type: 'error', message: 'Stream error: connection reset' }, 'エラーが発生しました: 回答を受け取れませんでした。再試行してください。'],
    ['the proxy ends a quiet stream', ['部分'], { type: 'error', message: 'Stream error: transfer stalled: no data for 30 s' }, 'エラーが発生しました: サーバーから応答がありませんでした。しばらくしてから再試行してください。'],
    ['an error of the proxy', [], { type: 'error', message: '503: {"error":"model overloaded"}' }, 'エラーが発生しました: サーバーでエラーが発生しました（503）。しばらくしてから再試行してください。'],
    ['an error in Japanese', [], { type: 'error', message: '利用上限に達しました' }, 'エラーが発生しました: 利用上限に達しました'],
    ['an error whose message is not text', [], { type: 'error', message: { code: 'E42' } }, 'エラーが発生しました: 回答を受け取れませんでした。再試行してください。'],
  ])('%s', async (_name, tokens, end, content) => {
    const time = useFakeTime();
    const { shell } = streamingShell();
    void useChatStore.getState().send('q');
    await started(shell, time);
    for (const t of tokens) shell.fire('chat-stream', { type: 'token', text: t });
    shell.fire('chat-stream', end);
    expect(last().content).toBe(content);
    expect(useChatStore.getState().sending).toBe(false);
    expect(shell.listenerCount('chat-stream')).toBe(0);
  });

  it('a failed start ends as an error message without a leading "Error:"', async () => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    void useChatStore.getState().send('q');
    await started(shell, time);
    ends[0].fail('Error: Not authenticated');
    await time.flush();
    expect(last().content).toBe('エラーが発生しました: サインインの状態を確認できませんでした。再ログインしてください。');
    expect(useChatStore.getState().sending).toBe(false);
    expect(shell.listenerCount('chat-stream')).toBe(0);
  });

  it('a failed answer is asked again in its place by 再試行', async () => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    void useChatStore.getState().send('会議は？');
    await started(shell, time);
    shell.fire('chat-stream', { type: 'error', message: 'upstream reset' });
    expect(last()).toMatchObject({ role: 'assistant', failedQuestion: '会議は？' });
    ends[0].end();
    void useChatStore.getState().retryFailed();
    await started(shell, time, 2);
    expect(bodyOf(shell, 1).message).toBe('会議は？');
    shell.fire('chat-stream', { type: 'done', full_text: '二つ決まりました' });
    expect(useChatStore.getState().messages.map((m) => [m.role, m.content])).toEqual([['user', '会議は？'], ['assistant', '二つ決まりました']]);
  });

  it('a reset ends the running answer: its late tokens and state reach neither the cleared conversation nor the next question', async () => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    void useChatStore.getState().send('古い質問');
    await started(shell, time);
    shell.fire('chat-stream', { type: 'token', text: '古い' });
    useChatStore.getState().reset();
    expect(useChatStore.getState()).toMatchObject({ messages: [], sending: false, streamedText: '' });
    expect(shell.listenerCount('chat-stream')).toBe(0);
    // The old stream goes on: nothing of it is shown or kept.
    shell.fire('chat-stream', { type: 'token', text: '答え' });
    shell.fire('chat-stream', { type: 'done', full_text: '古い答え', conversation_state: { active_session_id: 'old' }, conversation_summary_next: '古い要約' });
    expect(useChatStore.getState()).toMatchObject({ messages: [], conversationState: null, conversationSummary: '' });

    // A new question waits for the old command to end, then streams on its own.
    void useChatStore.getState().send('新しい質問');
    await time.flush();
    expect(shell.calls.filter((c) => c.cmd === 'api_stream_post')).toHaveLength(1);
    ends[0].end();
    await started(shell, time, 2);
    const body = bodyOf(shell, 1);
    expect([body.conversation_state, body.conversation_summary, body.history]).toEqual([undefined, undefined, []]);
    shell.fire('chat-stream', { type: 'done', full_text: '新しい答え' });
    expect(useChatStore.getState().messages.map((m) => m.content)).toEqual(['新しい質問', '新しい答え']);
  });

  it('a stream that ends without done or error finishes with what it streamed after the grace; a late done wins inside it', async () => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    void useChatStore.getState().send('q');
    await started(shell, time);
    shell.fire('chat-stream', { type: 'meta', used_sessions: [{ session_id: 's9' }], used_search: false });
    shell.fire('chat-stream', { type: 'token', text: '途中まで' });
    ends[0].end();
    await time.advance(STREAM_END_GRACE_MS - 1);
    expect(useChatStore.getState().sending).toBe(true);
    await time.advance(1);
    expect(last()).toMatchObject({ role: 'assistant', content: '途中まで', sessionRefs: ['s9'], usedSearch: false });
    expect(useChatStore.getState().sending).toBe(false);
    expect(shell.listenerCount('chat-stream')).toBe(0);

    void useChatStore.getState().send('again');
    await started(shell, time, 2);
    ends[1].end();
    await time.flush();
    shell.fire('chat-stream', { type: 'done', full_text: '遅れて届いた全文' });
    expect(last().content).toBe('遅れて届いた全文');
    await time.advance(STREAM_END_GRACE_MS);
    expect(last().content).toBe('遅れて届いた全文');

    // A reply that was no event stream (a page, garbage, an empty body) ended with nothing: a failure to ask again.
    void useChatStore.getState().send('nothing at all');
    await started(shell, time, 3);
    ends[2].end();
    await time.advance(STREAM_END_GRACE_MS);
    expect(last()).toMatchObject({ content: 'エラーが発生しました: サーバーの応答を読み取れませんでした。しばらくしてから再試行してください。', failedQuestion: 'nothing at all' });
  });

  it.each([
    ['no first event', [], STREAM_QUIET_BOUND_MS],
    ['an answer that goes quiet', [STREAM_QUIET_BOUND_MS - 1_000, STREAM_QUIET_BOUND_MS - 1_000], STREAM_QUIET_BOUND_MS],
    ['an answer that never ends', Array.from({ length: 4 }, () => 25_000), STREAM_BOUND_MS - 4 * 25_000],
  ])('%s ends within its bound as no answer; 再試行 waits for the command of the ended one', async (_name, tokenGaps, rest) => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    void useChatStore.getState().send('q');
    await started(shell, time);
    for (const gap of tokenGaps) {
      await time.advance(gap);
      shell.fire('chat-stream', { type: 'token', text: 'あ' });
    }
    await time.advance(rest - 1);
    expect(useChatStore.getState().sending).toBe(true);
    await time.advance(1);
    expect(last()).toMatchObject({ content: 'エラーが発生しました: サーバーから応答がありませんでした。しばらくしてから再試行してください。', failedQuestion: 'q' });
    expect(useChatStore.getState().sending).toBe(false);
    expect(shell.listenerCount('chat-stream')).toBe(0);

    // The ended command's events could reach the next answer: it is asked once that command answered.
    void useChatStore.getState().retryFailed();
    await time.flush();
    expect(shell.calls.filter((c) => c.cmd === 'api_stream_post')).toHaveLength(1);
    ends[0].end();
    await started(shell, time, 2);
  });

  it('ignores a second question while one streams, and sends only the last 16 messages as history', async () => {
    const time = useFakeTime();
    const { shell } = streamingShell();
    const earlier: ChatMessage[] = Array.from({ length: 20 }, (_, i) => ({
      role: i % 2 === 0 ? 'user' : 'assistant', content: `m${i}`, createdAt: '2025-04-01T00:00:00Z',
    }));
    useChatStore.setState({ messages: earlier });
    void useChatStore.getState().send('first');
    await started(shell, time);
    await useChatStore.getState().send('second');
    await time.flush();
    expect(shell.calls.filter((c) => c.cmd === 'api_stream_post')).toHaveLength(1);
    expect(useChatStore.getState().messages).toHaveLength(22);
    const history = bodyOf(shell).history as { text: string }[];
    expect(history.map((h) => h.text)).toEqual(earlier.slice(4).map((m) => m.content));
  });

  it('a fixed context is not replaced by the sessions an answer used; reset forgets the conversation', async () => {
    const time = useFakeTime();
    const { shell } = streamingShell();
    useChatStore.getState().chooseContext({ id: 'f1', title: '固定' });
    expect(useChatStore.getState().conversationState).toEqual({ active_session_id: 'f1', active_session_title: '固定' });
    void useChatStore.getState().send('q');
    await started(shell, time);
    expect(bodyOf(shell)).toMatchObject({ ui_scope: 'session_detail', current_session_id: 'f1' });
    shell.fire('chat-stream', { type: 'meta', used_sessions: [{ session_id: 'other', title: 'x' }] });
    expect(useUIStore.getState()).toMatchObject({ aiContextMode: 'fixed', aiContextSessionId: 'f1' });
    shell.fire('chat-stream', { type: 'done', full_text: 'a', conversation_summary_next: 's' });

    useChatStore.getState().reset();
    const s = useChatStore.getState();
    expect([s.messages, s.conversationSummary, s.conversationState]).toEqual([[], '', null]);
    expect(useUIStore.getState()).toMatchObject({ aiContextMode: 'fallback', aiContextSessionId: null });
  });
});

describe('the conversation belongs to the account it was held under', () => {
  it.each([
    ['a sign-out', null],
    ['another account', 'bob'],
  ])('%s ends it: messages, sessions, context and the answer streaming in; the next question carries none of it', async (_what, next) => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    signInAs('alice');
    useChatStore.getState().chooseContext({ id: 'a-session', title: 'Aの会議' });
    void useChatStore.getState().send('Aの質問');
    await started(shell, time);
    shell.fire('chat-stream', { type: 'meta', used_sessions: [{ session_id: 'a-used', title: 'Aの定例' }] });
    shell.fire('chat-stream', { type: 'token', text: 'Aの答え' });

    signInAs(next);
    const s = useChatStore.getState();
    expect([s.messages, s.sessions, s.candidates, s.conversationState, s.conversationSummary, s.sending]).toEqual([[], {}, [], null, '', false]);
    expect(useUIStore.getState()).toMatchObject({ aiContextMode: 'fallback', aiContextSessionId: null });
    shell.fire('chat-stream', { type: 'token', text: '遅れた' });
    shell.fire('chat-stream', { type: 'done', full_text: 'Aの答え全部', conversation_summary_next: 'Aの要約' });
    expect(useChatStore.getState().messages).toEqual([]);

    signInAs('bob');
    ends[0].end();
    void useChatStore.getState().send('Bの質問');
    await started(shell, time, 2);
    expect(bodyOf(shell, 1)).toEqual({ message: 'Bの質問', ui_scope: 'global_all', history: [] });
    ends[1].end();
  });

  it('a question waiting for an ended answer under one account is not sent under the next', async () => {
    const time = useFakeTime();
    const { shell, ends } = streamingShell();
    signInAs('alice');
    void useChatStore.getState().send('一つ目');
    await started(shell, time);
    useChatStore.getState().reset();
    const waiting = useChatStore.getState().send('Aの二つ目');
    await time.flush();
    signInAs('bob');
    ends[0].end();
    await waiting;
    await time.flush();
    expect(shell.calls.filter((c) => c.cmd === 'api_stream_post')).toHaveLength(1);
    expect(useChatStore.getState().messages).toEqual([]);
  });
});
