import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SaveToFolderDialog } from '../../../src/features/library/SaveToFolderDialog';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { LEFT_TITLE, LeftRecordingsNotice } from '../../../src/features/library/components/LeftRecordingsNotice';
import type { MeetingSpace } from '../../../src/lib/meetingSpaces';
import { apiCalls, installFakeShell, renderUi, screen, waitFor, within } from '../harness';

const space = (id: string, name: string, updatedAt: string, origin: MeetingSpace['origin'] = 'server'): MeetingSpace =>
  ({ id, name, folderId: id, createdAt: updatedAt, updatedAt, origin });
let n = 0;

beforeEach(() => {
  meetingSpaceStore.getState().setCurrentAccount(`dlg-${++n}`);
  useSessionStore.getState().setCurrentAccount(`dlg-${n}`);
  meetingSpaceStore.setState({ pendingSessionId: null, queuedSessionIds: [] });
  useUIStore.setState({ activeSection: 'home', selectedSessionId: null });
});

describe('SaveToFolderDialog', () => {
  it('nothing while no session is pending', () => {
    renderUi(<SaveToFolderDialog />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('choices: real folders, recent first; the first preselected; the create tab prefilled with the series name', async () => {
    meetingSpaceStore.setState({
      spaces: [space('f1', '講義', '2025-04-02T00:00:00Z'), space('p1', '旧', '2025-04-02T00:00:00Z', 'phantom'), space('f2', '週次PM定例', '2025-03-01T00:00:00Z')],
      recentSpaceIds: ['f2'],
      pendingSessionId: 's1',
    });
    useSessionStore.getState().setSessions([{ id: 's1', title: '週次PM定例 - 第3回 4/2 10:00' }]);
    const fake = installFakeShell();
    const { user } = renderUi(<SaveToFolderDialog />);
    const dialog = screen.getByRole('dialog', { name: '保存先フォルダを選択してください' });
    expect(within(dialog).getByText('録音終了')).toBeTruthy();
    expect(within(dialog).getByText('週次PM定例 - 第3回 4/2 10:00')).toBeTruthy();
    const radios = within(dialog).getAllByRole('radio');
    expect(radios.map((r) => r.textContent)).toEqual(['週次PM定例最終更新 2025/3/1', '講義最終更新 2025/4/2']);
    expect(radios.map((r) => r.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    await user.click(within(dialog).getByRole('tab', { name: '新規作成' }));
    expect((within(dialog).getByPlaceholderText('例: 週次PM定例') as HTMLInputElement).value).toBe('週次PM定例');
    await user.clear(within(dialog).getByPlaceholderText('例: 週次PM定例'));
    await user.click(within(dialog).getByRole('button', { name: '保存して続ける' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('新しいフォルダ名を入力してください');
    expect(apiCalls(fake)).toEqual([]);
  });

  it('a session not in the list: its title is fetched; without folders the create tab opens and the library is synced', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's9' });
    let answer: (v: unknown) => void = () => undefined;
    const fake = installFakeShell({
      'GET /sessions/s9': () => new Promise((r) => (answer = r)),
      'GET /folders': () => ({ folders: [] }),
    });
    const { user } = renderUi(<SaveToFolderDialog />);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('セッション情報を読み込み中...')).toBeTruthy();
    expect(within(dialog).getByRole('tab', { name: '新規作成' }).getAttribute('aria-selected')).toBe('true');
    answer({ id: 's9', title: '設計レビュー｜UI 4/2 09:30' });
    expect(await within(dialog).findByText('設計レビュー｜UI 4/2 09:30')).toBeTruthy();
    await waitFor(() => expect((within(dialog).getByPlaceholderText('例: 週次PM定例') as HTMLInputElement).value).toBe('設計レビュー'));
    expect(apiCalls(fake)).toContain('GET /folders');
    await user.click(within(dialog).getByRole('tab', { name: '既存フォルダ' }));
    expect(within(dialog).getByText('まだフォルダがありません。新規作成を選択してください。')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '保存して続ける' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('保存先フォルダを選択してください');
  });

  it('folders that cannot be read are told with 再試行, not as "no folders"; 再試行 lists them', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1' });
    let down = true;
    installFakeShell({
      'GET /sessions/s1': () => ({ id: 's1', title: '定例' }),
      'GET /folders': () => (down ? Promise.reject('500: {"error":"boom"}') : [{ id: 'f1', name: '週次' }]),
      'GET /folders/f1/sessions': () => [],
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { user } = renderUi(<SaveToFolderDialog />);
    const dialog = screen.getByRole('dialog');
    const failure = await within(dialog).findByRole('alert');
    expect(failure.textContent).toContain('フォルダを読み込めませんでした');
    expect(failure.textContent).not.toContain('boom');
    await user.click(within(dialog).getByRole('tab', { name: '既存フォルダ' }));
    expect(within(dialog).queryByText('まだフォルダがありません。新規作成を選択してください。')).toBeNull();
    down = false;
    await user.click(within(failure).getByRole('button', { name: '再試行' }));
    expect(await within(dialog).findByText('週次')).toBeTruthy();
    expect(within(dialog).queryByRole('alert')).toBeNull();
  });

  it('a failed title fetch reads "このセッション"; a failed save shows the store text and keeps the dialog', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1', spaces: [{ ...space('f1', 'A', '2025-01-01T00:00:00Z') }] });
    installFakeShell({
      'GET /sessions/s1': () => { throw '404: gone'; },
      'PUT /sessions/s1/organization': () => { throw '409: moved'; },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { user } = renderUi(<SaveToFolderDialog />);
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByText('このセッション')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '保存して続ける' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('フォルダ移動の競合が発生しました（409）。再読み込みしてお試しください。');
    expect(meetingSpaceStore.getState().pendingSessionId).toBe('s1');
    expect(useUIStore.getState().activeSection).toBe('home');
  });

  it('deleting discards the recording on this computer too: its upload, files and cached copy', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1', spaces: [space('f1', 'A', 'x')] });
    useSessionStore.getState().setSessions([{ id: 's1', title: 't' }]);
    const fake = installFakeShell({ 'DELETE /sessions/s1': () => ({ ok: true }) });
    fake.handle('discard_recording', () => 3).handle('evict_cached_audio', () => true);
    const { user } = renderUi(<SaveToFolderDialog />);
    await user.click(screen.getByRole('button', { name: '保存せず削除' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '削除する' }));
    await vi.waitFor(() => expect(meetingSpaceStore.getState().pendingSessionId).toBeNull());
    expect(fake.calls.map((c) => [c.cmd, c.args.path ?? c.args.sessionId])).toEqual([
      ['api_delete', '/sessions/s1'], ['discard_recording', 's1'], ['evict_cached_audio', 's1'],
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useSessionStore.getState().sessions).toHaveLength(0);
  });

  it('a recording that cannot be deleted is said so; the retry deletes only what is left', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1', spaces: [space('f1', 'A', 'x')] });
    useSessionStore.getState().setSessions([{ id: 's1', title: 't' }]);
    const fake = installFakeShell({ 'DELETE /sessions/s1': () => ({ ok: true }) });
    let refuse = true;
    fake.handle('discard_recording', () => {
      if (refuse) throw 'Failed to delete /home/u/Documents/Tessaran/recordings/s1_mic.wav: Permission denied';
      return 1;
    }).handle('evict_cached_audio', () => true);
    const { user } = renderUi(<SaveToFolderDialog />);
    await user.click(screen.getByRole('button', { name: '保存せず削除' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '削除する' }));
    const alert = await within(screen.getByRole('dialog')).findByRole('alert');
    expect(within(alert).getByText(
      'セッションは削除しましたが、この端末の録音ファイルを削除できませんでした: Failed to delete /home/u/Documents/Tessaran/recordings/s1_mic.wav: Permission denied',
    )).toBeTruthy();
    expect(meetingSpaceStore.getState().pendingSessionId).toBe('s1');
    refuse = false;
    await user.click(screen.getByRole('button', { name: '保存せず削除' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '削除する' }));
    await vi.waitFor(() => expect(meetingSpaceStore.getState().pendingSessionId).toBeNull());
    expect(fake.calls.map((c) => c.cmd)).toEqual(['api_delete', 'discard_recording', 'discard_recording', 'evict_cached_audio']);
  });

  it('when only the files on this computer cannot be deleted, the user can leave them: the dialog closes, a notice names them', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1', queuedSessionIds: ['s2'], spaces: [space('f1', 'A', 'x')] });
    useSessionStore.getState().setSessions([{ id: 's1', title: 't' }, { id: 's2', title: '次の録音' }]);
    const failure = 'Failed to delete /home/u/Documents/Tessaran/recordings/s1_mic.wav: Permission denied';
    const fake = installFakeShell({ 'DELETE /sessions/s1': () => ({ ok: true }) });
    fake.handle('discard_recording', () => { throw failure; });
    const { user } = renderUi(<><LeftRecordingsNotice /><SaveToFolderDialog /></>);
    expect(screen.queryByRole('button', { name: 'ファイルを残して閉じる' })).toBeNull();
    await user.click(screen.getByRole('button', { name: '保存せず削除' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: '削除する' }));
    const dialog = screen.getByRole('dialog');
    await within(dialog).findByRole('alert');
    expect((within(dialog).getByRole('button', { name: '保存して続ける' }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(within(dialog).getByRole('button', { name: 'ファイルを残して閉じる' }));
    expect(meetingSpaceStore.getState()).toMatchObject({ pendingSessionId: 's2', queuedSessionIds: [] });
    expect(await screen.findByText('次の録音')).toBeTruthy();
    const notice = screen.getByTestId('left-recordings-notice');
    expect(notice.textContent).toContain(LEFT_TITLE);
    expect(notice.textContent).toContain(failure);
  });

  it('recordings stopped while a question shows wait for theirs: each is asked in turn', async () => {
    meetingSpaceStore.setState({ spaces: [space('f1', 'A', 'x')] });
    useSessionStore.getState().setSessions([{ id: 's1', title: '一つ目' }, { id: 's2', title: '二つ目' }]);
    installFakeShell({ 'PUT /sessions/s1/organization': () => ({ folderId: 'f1' }), 'PUT /sessions/s2/organization': () => ({ folderId: 'f1' }) });
    meetingSpaceStore.getState().queuePendingSession('s1');
    const { user } = renderUi(<SaveToFolderDialog />);
    meetingSpaceStore.getState().queuePendingSession('s2');
    expect(await within(screen.getByRole('dialog')).findByText('一つ目')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '保存して続ける' }));
    expect(await within(screen.getByRole('dialog')).findByText('二つ目')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '保存して続ける' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(meetingSpaceStore.getState().sessionToSpace).toMatchObject({ s1: 'f1', s2: 'f1' });
  });

  it('a failed deletion closes the question and shows its text in the dialog', async () => {
    meetingSpaceStore.setState({ pendingSessionId: 's1', spaces: [space('f1', 'A', 'x')] });
    useSessionStore.getState().setSessions([{ id: 's1', title: 't' }]);
    installFakeShell({ 'DELETE /sessions/s1': () => { throw '500: boom'; } });
    const { user } = renderUi(<SaveToFolderDialog />);
    await user.click(screen.getByRole('button', { name: '保存せず削除' }));
    const question = screen.getByRole('alertdialog', { name: 'このセッションを削除しますか？' });
    expect(within(question).getByText('録音・文字起こし・要約などは全て破棄され、復元できません。')).toBeTruthy();
    await user.click(within(question).getByRole('button', { name: '削除する' }));
    expect((await within(screen.getByRole('dialog')).findByRole('alert')).textContent).toBe('セッションを削除できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(meetingSpaceStore.getState().pendingSessionId).toBe('s1');
    expect(useSessionStore.getState().sessions).toHaveLength(1);
  });
});
