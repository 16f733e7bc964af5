import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionCard } from '../../../src/ui';
import type { SessionRow } from '../../../src/api/records';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { apiCalls, installFakeShell, renderUi, screen, within } from '../harness';

const row: SessionRow = {
  id: 's1', title: '週次PM定例 4/2 10:00', mode: 'meeting', status: 'finalized',
  createdAt: new Date(2025, 3, 2, 10, 0).toISOString(), durationSec: 1800, transcriptChunkCount: 12,
};

beforeEach(() => {
  meetingSpaceStore.setState({
    sessionToSpace: { s1: 'folder-1' },
    spaces: [{ id: 'folder-1', name: '定例', folderId: 'folder-1', createdAt: '', updatedAt: '', origin: 'server' }],
    spaceNameFallback: {},
  });
  useSessionStore.getState().setSessions([row]);
  useUIStore.setState({ selectedSessionId: null });
});

describe('SessionCard', () => {
  it('shows the status, title, folder, mode, date, minutes and chunk count as text', () => {
    renderUi(<SessionCard session={{ ...row, title: '<b>x</b>' }} onClick={() => undefined} />);
    const card = screen.getByTestId('session-card');
    expect(within(card).getByRole('img', { name: '完了' })).toBeTruthy();
    expect(within(card).getByText('<b>x</b>')).toBeTruthy();
    expect(within(card).getByTestId('folder-chip').textContent).toBe('定例');
    expect(card.querySelector('[data-testid="folder-chip"] [aria-hidden]')?.getAttribute('style')).toContain('#f97316');
    for (const t of ['会議', '4月2日 10:00', '30分', '12ch']) expect(within(card).getByText(t)).toBeTruthy();
  });

  it('an untitled session without mode, duration or chunks shows only what it has', () => {
    renderUi(<SessionCard session={{ id: 's2', status: 'weird' }} onClick={() => undefined} />);
    const card = screen.getByTestId('session-card');
    expect(within(card).getByText('無題のセッション')).toBeTruthy();
    expect(within(card).getByRole('img', { name: 'weird' })).toBeTruthy();
    expect(within(card).queryByTestId('folder-chip')).toBeNull();
    expect(card.textContent).toBe('無題のセッション');
  });

  it('the check box toggles without opening; it is drawn only, the list holding the card tells the selection', async () => {
    const onClick = vi.fn();
    const onToggle = vi.fn();
    const { user } = renderUi(<SessionCard session={row} onClick={onClick} selectable selected={false} onToggleSelect={onToggle} />);
    expect(screen.queryByRole('checkbox')).toBeNull();
    await user.click(screen.getByTestId('select-box'));
    expect(onToggle).toHaveBeenCalledWith(row);
    expect(onClick).not.toHaveBeenCalled();
    await user.click(screen.getByText(row.title!));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('context menu: open, copy, and delete after a confirmation that shows a failure', async () => {
    let fail = true;
    const fake = installFakeShell({ 'DELETE /sessions/s1': () => { if (fail) throw '500: boom'; return null; } });
    useUIStore.getState().selectSession('s1');
    const onClick = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user } = renderUi(<SessionCard session={row} onClick={onClick} />);
    const card = screen.getByTestId('session-card');

    await user.pointer({ keys: '[MouseRight]', target: card });
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['開く', 'タイトルをコピー', '削除']);
    await user.click(screen.getByRole('menuitem', { name: '開く' }));
    expect(onClick).toHaveBeenCalledWith(row);
    expect(screen.queryByRole('menu')).toBeNull();

    await user.pointer({ keys: '[MouseRight]', target: card });
    await user.click(screen.getByRole('menuitem', { name: 'タイトルをコピー' }));
    expect(await navigator.clipboard.readText()).toBe(row.title);

    await user.pointer({ keys: '[MouseRight]', target: card });
    await user.click(screen.getByRole('menuitem', { name: '削除' }));
    const dialog = screen.getByRole('alertdialog', { name: 'このセッションを削除しますか?' });
    expect(within(dialog).getByText('削除すると、録音・文字起こし・要約がまとめて消去されます。この操作は取り消せません。')).toBeTruthy();
    expect(apiCalls(fake)).toEqual([]);
    await user.click(within(dialog).getByRole('button', { name: '削除する' }));
    expect(await within(dialog).findByText('セッションを削除できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。')).toBeTruthy();
    expect(useSessionStore.getState().sessions).toHaveLength(1);

    fail = false;
    await user.click(within(dialog).getByRole('button', { name: '削除する' }));
    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(useSessionStore.getState().sessions).toEqual([]);
    expect(useUIStore.getState().selectedSessionId).toBeNull();
    expect(apiCalls(fake)).toEqual(['DELETE /sessions/s1', 'DELETE /sessions/s1']);
  });

  it('Escape cancels the question; a session the user may not manage has no 削除', async () => {
    const fake = installFakeShell();
    const { user, rerender } = renderUi(<SessionCard session={row} onClick={() => undefined} />);
    await user.pointer({ keys: '[MouseRight]', target: screen.getByTestId('session-card') });
    await user.click(screen.getByRole('menuitem', { name: '削除' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(apiCalls(fake)).toEqual([]);

    rerender(<SessionCard session={{ ...row, canManage: false }} onClick={() => undefined} />);
    await user.pointer({ keys: '[MouseRight]', target: screen.getByTestId('session-card') });
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['開く', 'タイトルをコピー']);
    await user.pointer({ keys: '[MouseLeft]', target: document.body });
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
