import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { AiChatPage } from '../../../src/features/chat/AiChatPage';
import { useChatStore } from '../../../src/features/chat/chatStore';
import { CANDIDATE_DELAY_MS } from '../../../src/features/chat/hooks/useChatCandidates';
import { LIVE_INTERVAL_MS, type OpenCapture } from '../../../src/features/chat/hooks/useVoiceInput';
import { PICKER_SEARCH_DELAY_MS } from '../../../src/features/chat/components/SessionPickerDialog';
import { useUIStore } from '../../../src/stores/uiStore';
import { act, apiCalls, installFakeShell, renderUi, screen, useFakeTime, waitFor, within, type ApiHandler } from '../harness';

beforeEach(() => {
  useChatStore.setState(useChatStore.getInitialState());
  useUIStore.setState(useUIStore.getInitialState());
});

const session = (id: string, title: string, day: number, extra = {}) => ({ id, title, createdAt: new Date(2025, 3, day, 9, 0).toISOString(), ...extra });
const RECENT = [1, 2, 3, 4, 5, 6].map((d) => session(`s${d}`, `セッション${d}`, d));

function shellWith(routes: Record<string, ApiHandler> = {}) {
  const shell = installFakeShell({ 'GET /sessions': () => ({ items: RECENT, hasMore: false }), ...routes });
  shell.handle('api_stream_post', () => new Promise<null>(() => undefined));
  return shell;
}

/** Under fake timers: lets the promise callbacks and the timers due now run, a few rounds. */
async function settle(time: { flush: () => Promise<unknown> }) {
  for (let i = 0; i < 10; i++) await act(() => time.flush());
}

const candidates = () => within(screen.getByTestId('chat-context'));
const field = () => screen.getByRole('textbox', { name: '質問' }) as HTMLTextAreaElement;

describe('AiChatPage', () => {
  it('starts with the five newest sessions as candidates, the focus in the field and the welcome', async () => {
    shellWith();
    renderUi(<AiChatPage />);
    await waitFor(() => expect(screen.getByTestId('chat-candidates').querySelectorAll('li')).toHaveLength(5));
    expect(screen.getByTestId('chat-candidates').textContent).toContain('4/6 09:00 セッション6');
    expect(screen.getByTestId('chat-candidates').textContent).not.toContain('セッション1');
    expect(document.activeElement).toBe(field());
    screen.getByRole('heading', { name: '何でも聞いてください' });
    expect(screen.getByRole('button', { name: 'リセット' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByTestId('chat-context-label').textContent).toBe('最近のセッションを優先');
  });

  it('asks for candidates 500 ms after the last keystroke, and searches when the backend suggests none', async () => {
    const time = useFakeTime();
    let suggestion: unknown = { primary_session: null, alternative_sessions: [] };
    const shell = shellWith({
      'POST /v1/chat/candidates': () => suggestion,
      'GET /search/sessions': () => ({ items: [session('f1', '予算会議', 7), session('f2', '予算レビュー', 8)] }),
    });
    useUIStore.getState().selectSession('s2');
    const { user } = renderUi(<AiChatPage />);
    await settle(time);
    await user.type(field(), '予算');
    await time.advance(CANDIDATE_DELAY_MS - 1);
    expect(apiCalls(shell).filter((c) => c.includes('candidates'))).toEqual([]);
    await time.advance(1);
    await settle(time);
    const ask = shell.calls.find((c) => c.cmd === 'api_post' && c.args.path === '/v1/chat/candidates')!;
    expect(ask.args.body).toEqual({ message: '予算', current_session_id: undefined, recent_session_ids: ['s2'] });
    expect(apiCalls(shell)).toContain('GET /search/sessions?q=%E4%BA%88%E7%AE%97');
    expect(candidates().getAllByRole('listitem').map((li) => li.textContent)).toEqual(['4/7 09:00 予算会議', '4/8 09:00 予算レビュー']);

    // A suggestion wins; its sessions show as the chat knows them.
    suggestion = { primary_session: { session_id: 's3', title: 'x' }, alternative_sessions: [{ session_id: 'new1', title: '新規' }] };
    await user.type(field(), 'は');
    await time.advance(CANDIDATE_DELAY_MS);
    await settle(time);
    expect(candidates().getAllByRole('listitem').map((li) => li.textContent)).toEqual(['4/3 09:00 セッション3', '新規']);
    expect(apiCalls(shell).filter((c) => c.startsWith('GET /search'))).toHaveLength(1);

    // A fixed context asks for nothing; a click on a candidate fixes it.
    await user.click(candidates().getByRole('button', { name: '新規' }));
    expect(useUIStore.getState()).toMatchObject({ aiContextMode: 'fixed', aiContextSessionId: 'new1' });
    expect(screen.getByTestId('chat-context-label').textContent).toBe('新規を参照中');
    const before = apiCalls(shell).length;
    await user.type(field(), 'x');
    await time.advance(CANDIDATE_DELAY_MS * 2);
    expect(apiCalls(shell).length).toBe(before);
  });

  it('draws a finished answer from its blocks as text, with session chips that open the session', async () => {
    const time = useFakeTime();
    const shell = shellWith();
    const { user } = renderUi(<AiChatPage />);
    await settle(time);
    await user.type(field(), 'まとめて{Enter}');
    await settle(time);
    expect(shell.listenerCount('chat-stream')).toBe(1);
    expect(field().value).toBe('');
    act(() => shell.fire('chat-stream', { type: 'meta', used_sessions: [{ session_id: 's4', title: 'セッション4' }], used_search: true }));
    // Before the first token only the typing indicator shows, no empty bubble.
    expect(document.querySelector('[data-role="assistant"]')).toBeNull();
    act(() => shell.fire('chat-stream', { type: 'token', text: '## 見出し\n- <b>太字ではない</b>' }));
    expect(screen.queryByRole('heading', { name: '見出し' })).toBeNull(); // still streaming: plain text
    screen.getByRole('status', { name: '応答を待っています' });
    act(() => shell.fire('chat-stream', { type: 'done', full_text: '## 見出し\n- <b>太字ではない</b> **強調**\nTags: 会議、決定事項, TODO' }));
    screen.getByRole('heading', { name: '見出し' });
    const item = within(screen.getByTestId('chat-messages')).getByRole('listitem');
    expect(item.innerHTML).toBe('&lt;b&gt;太字ではない&lt;/b&gt; <strong class="font-semibold">強調</strong>');
    expect(document.querySelector('[data-block="keywords"]')!.children).toHaveLength(3);
    screen.getByText('公開情報を確認して回答');
    await user.click(within(screen.getByTestId('chat-messages')).getByRole('button', { name: /セッション4/ }));
    expect(useUIStore.getState()).toMatchObject({ selectedSessionId: 's4', activeSection: 'sessions' });
    within(screen.getByTestId('chat-referenced')).getByRole('button', { name: '4/4 09:00 セッション4' });
  });

  it('copies the selection or the whole message from the right-click menu', async () => {
    shellWith();
    useChatStore.setState({ messages: [{ role: 'assistant', content: '一行目\n二行目', createdAt: '2025-04-01T00:00:00Z' }] });
    const { user } = renderUi(<AiChatPage />);
    const writeText = vi.spyOn(navigator.clipboard, 'writeText');
    const text = screen.getByText('二行目');
    await user.pointer({ keys: '[MouseRight]', target: text });
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['すべてコピー']);
    await user.click(screen.getByRole('menuitem', { name: 'すべてコピー' }));
    expect(writeText).toHaveBeenLastCalledWith('一行目\n二行目');
    expect(screen.queryByRole('menu')).toBeNull();

    const range = document.createRange();
    range.selectNodeContents(text);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.contextMenu(text); // a pointer press would move the selection first
    await user.click(screen.getByRole('menuitem', { name: '選択範囲をコピー' }));
    expect(writeText).toHaveBeenLastCalledWith('二行目');
  });

  it('voice input: live text after the typed text, read-only while recording, the result sent at the stop', async () => {
    const time = useFakeTime();
    const shell = shellWith();
    const texts = ['今日の', '今日の会議'];
    shell.handle('check_microphone_permission', () => true);
    shell.handle('quick_transcribe', () => texts.shift() ?? '');
    let push: (n: number) => void = () => undefined;
    const open: OpenCapture = async (onBlock) => {
      push = (n) => onBlock(new Float32Array(n));
      return { rate: 16000, stop: async () => undefined };
    };
    const { user } = renderUi(<AiChatPage openCapture={open} />);
    await settle(time);
    await user.type(field(), 'メモ:');
    await user.click(screen.getByRole('button', { name: '音声入力' }));
    await settle(time);
    screen.getByRole('button', { name: '停止して送信' });
    expect(field().readOnly).toBe(true);
    expect(field().placeholder).toBe('話してください...');
    push(9000);
    await time.advance(LIVE_INTERVAL_MS);
    await settle(time);
    expect(field().value).toBe('メモ: 今日の');
    await user.click(screen.getByRole('button', { name: '停止して送信' }));
    await settle(time);
    const body = shell.calls.find((c) => c.cmd === 'api_stream_post')!.args.body as { message: string };
    expect(body.message).toBe('メモ: 今日の会議');
    expect(field().value).toBe('');
    expect(field().readOnly).toBe(false);
    expect(screen.getByRole('button', { name: '音声入力' }).hasAttribute('disabled')).toBe(true); // while sending
  });

  it('the picker: recent sessions at once, a debounced search, and "すべてのセッション" clears the context', async () => {
    const time = useFakeTime();
    let found: unknown[] = [session('q1', '検索結果', 9, { durationSec: 5400, mode: 'lecture' })];
    const shell = shellWith({ 'GET /search/sessions': () => ({ items: found }) });
    useChatStore.getState().remember([session('seen', '見たばかり', 1)]);
    useUIStore.getState().selectSession('seen');
    const { user } = renderUi(<AiChatPage />);
    await settle(time);
    await user.click(screen.getByRole('button', { name: '変更' }));
    const dialog = within(screen.getByRole('dialog'));
    expect(document.activeElement).toBe(dialog.getByRole('textbox'));
    dialog.getByText('見たばかり');
    await settle(time);
    expect(apiCalls(shell).filter((c) => c === 'GET /sessions?sort=created_at&order=desc&limit=10')).toHaveLength(1);
    await user.type(dialog.getByRole('textbox'), '検索');
    dialog.getByText('検索中...');
    await time.advance(PICKER_SEARCH_DELAY_MS);
    await settle(time);
    expect(apiCalls(shell).filter((c) => c.startsWith('GET /search'))).toHaveLength(1);
    dialog.getByText('4/9 09:00 · 1時間30分 · 講義');
    await user.click(dialog.getByText('検索結果'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useUIStore.getState().aiContextSessionId).toBe('q1');

    found = [];
    await user.click(screen.getByRole('button', { name: '変更' }));
    await user.type(screen.getByRole('textbox', { name: 'セッションを検索' }), 'なし');
    await time.advance(PICKER_SEARCH_DELAY_MS);
    await settle(time);
    screen.getByText('見つかりませんでした');
    await user.click(screen.getByRole('button', { name: 'すべてのセッション' }));
    expect(useUIStore.getState()).toMatchObject({ aiContextMode: 'fallback', aiContextSessionId: null });
  });
});
