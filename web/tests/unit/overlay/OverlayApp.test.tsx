import { beforeEach, describe, expect, it } from 'vitest';
import { OverlayApp } from '../../../src/features/overlay/OverlayApp';
import { useOverlayStore } from '../../../src/features/overlay/overlayStore';
import { fireEvent } from '@testing-library/react';
import { act, flush, installFakeShell, renderUi, screen, waitFor, within } from '../harness';

const o = () => useOverlayStore.getState();

function overlayShell() {
  const shell = installFakeShell({}, 'overlay');
  for (const op of ['window.show', 'window.setSize', 'window.setIgnoreCursorEvents', 'window.setPosition']) shell.handleShell(op, () => null);
  shell.handleShell('window.outerPosition', () => ({ x: 0, y: 0 }));
  shell.handle('focus_overlay_for_input', () => null).handle('unfocus_overlay_input', () => null).handle('toggle_main_window', () => true);
  return shell;
}

beforeEach(() => useOverlayStore.setState(useOverlayStore.getInitialState()));

describe('OverlayApp', () => {
  it('hidden: an empty root in a 540×1 click-through window', async () => {
    const shell = overlayShell();
    renderUi(<OverlayApp />);
    await waitFor(() => expect(shell.shellCalls.map((c) => [c.op, c.args])).toEqual(expect.arrayContaining([
      ['window.show', {}], ['window.setSize', { width: 540, height: 1 }], ['window.setIgnoreCursorEvents', { ignore: true }],
    ])));
    expect(screen.getByTestId('overlay-app').childElementCount).toBe(0);
  });

  it('"answer" shows the command bar alone; the transcript button opens the panel', async () => {
    overlayShell();
    o().set({ mode: 'answer', isRecording: true, elapsedMs: 61_000, sessionMode: 'meeting' });
    const { user } = renderUi(<OverlayApp />);
    expect(screen.getByTestId('overlay-status').textContent).toContain('録音中 · 01:01');
    expect(screen.queryByTestId('overlay-panel')).toBeNull();
    await user.click(screen.getByRole('button', { name: '文字起こしを表示 (Alt+T)' }));
    expect(o().mode).toBe('expanded');
    expect(screen.getByTestId('overlay-panel').textContent).toContain('音声を待機中...');
  });

  it('the assistance section: presets, the question field with its focus commands, answer and fact check as text', async () => {
    const shell = overlayShell();
    o().set({ mode: 'expanded', isRecording: true, assistOpen: true });
    const { user } = renderUi(<OverlayApp />);
    const section = screen.getByTestId('assist-section');
    expect(within(section).getAllByRole('button').slice(0, 7).map((b) => b.textContent)).toEqual(['要約', 'キーポイント', 'TODO', 'What should I say?', '検証', '画面要約', '用語解説']);

    const field = screen.getByPlaceholderText('質問を入力...');
    await user.click(field);
    await user.type(field, '  予算は？  {Enter}');
    expect(shell.emitted.filter((e) => e.event === 'overlay-assist').map((e) => e.payload)).toEqual([{ query: '予算は？', preset: null }]);
    expect((within(section).getByRole('button', { name: '要約' }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(document.body);
    expect(shell.calls.map((c) => c.cmd)).toContain('focus_overlay_for_input');
    expect(shell.calls.map((c) => c.cmd).slice(-1)).toEqual(['unfocus_overlay_input']);

    act(() => o().set({ assistLoading: false }));
    act(() => o().setAssistStructured({
      answer: '**結論** <img src=x onerror=alert(1)>賛成',
      shortSummary: '短い要約',
      todos: [{ task: '資料を送る', owner: '田中', due: '金曜' }],
      followupQuestions: ['根拠は？'],
      factCheck: { verdictLabel: '要確認', targetText: 'あ'.repeat(120), summary: '一部不正確', reasons: ['統計が古い'], safeReply: '出典を教えてください', needsWebVerification: true },
    }));
    const answer = screen.getByTestId('assist-answer');
    expect(answer.querySelector('img')).toBeNull();
    expect(answer.querySelector('strong')!.textContent).toContain('結論');
    expect(answer.textContent).toContain('結論:  <img src=x onerror=alert(1)>賛成');
    const fc = screen.getByTestId('fact-check');
    expect(fc.textContent).toContain(`「${'あ'.repeat(100)}…」`);
    expect(fc.textContent).toContain('確認フレーズ: 出典を教えてください');
    expect(fc.textContent).toContain('🌐 最新情報の確認が推奨されます。');
    expect(section.textContent).toContain('資料を送る (田中) 〜金曜');
    await user.click(screen.getByRole('button', { name: '根拠は？' }));
    expect(shell.emitted.filter((e) => e.event === 'overlay-assist').slice(-1)[0].payload).toEqual({ query: '根拠は？', preset: null });
  });

  it('folded: a click opens compact', async () => {
    overlayShell();
    o().set({ mode: 'folded' });
    const { user } = renderUi(<OverlayApp />);
    expect(screen.getByTestId('overlay-folded').textContent).toContain('開く');
    await user.click(screen.getByTestId('overlay-folded'));
    await waitFor(() => expect(o().mode).toBe('compact'));
  });

  it.each([
    ['a click (2 px) opens the main window', 2, 1],
    ['a drag (4 px) only moves the overlay', 4, 0],
  ])('the status text: %s', async (_name, px, toggles) => {
    const shell = overlayShell();
    o().set({ mode: 'compact', isRecording: true });
    renderUi(<OverlayApp />);
    const status = screen.getByTestId('overlay-status');
    fireEvent.mouseDown(status, { button: 0, screenX: 100, screenY: 100 });
    fireEvent.mouseMove(window, { screenX: 100 + px, screenY: 100 });
    fireEvent.mouseUp(window);
    fireEvent.click(status);
    await flush();
    expect(shell.calls.filter((c) => c.cmd === 'toggle_main_window')).toHaveLength(toggles);
  });
});
