import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionRow } from '../../../src/api/records';
import { NOTHING_DELETABLE, moveFailureText, skippedNotice, splitForDelete } from '../../../src/features/library/lib/batch';
import { deleteSelection, moveSelection, moveSelectionToNewFolder } from '../../../src/features/library/batchActions';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { apiCalls, installFakeShell, respond } from '../harness';

const rows: SessionRow[] = [
  { id: 'mine', title: '週次定例' },
  { id: 'shared', title: '全社朝会', canManage: false },
  { id: 'untitled', title: '', canManage: false },
  { id: 'also-mine', title: '講義', canManage: true },
];

function select(ids: string[], open: string | null = null) {
  useSessionStore.setState({ sessions: rows, currentAccountId: null });
  useUIStore.setState({ isMultiSelectMode: true, selectedSessionIds: new Set(ids), selectedSessionId: open });
}

describe('splitForDelete and the skipped notice', () => {
  it.each([
    [['mine', 'shared'], ['mine'], ['全社朝会'], '1件削除しました。1件は権限がないためスキップ: 全社朝会'],
    [['mine', 'also-mine'], ['mine', 'also-mine'], [], null],
    // Not loaded, or untitled: named by its id.
    [['gone', 'untitled', 'shared'], [], ['gone', 'untitled', '全社朝会'], '0件削除しました。3件は権限がないためスキップ: gone, untitled, 全社朝会'],
  ])('%j → deletable %j, skipped %j', (selected, deletable, skipped, notice) => {
    const split = splitForDelete(selected, rows);
    expect(split).toEqual({ deletable, skipped });
    expect(skippedNotice(split.deletable.length, split.skipped)).toBe(notice);
  });

  it('more than three skipped: the first three and the rest counted', () => {
    expect(skippedNotice(2, ['a', 'b', 'c', 'd', 'e'])).toBe('2件削除しました。5件は権限がないためスキップ: a, b, c ほか2件');
  });
});

describe('deleteSelection', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));

  it('one owned and one shared: deletes the owned one, closes its pane, leaves the mode, names the shared one', async () => {
    const fake = installFakeShell({ 'POST /sessions:batch-delete': () => ({ deleted: 1, skipped: [] }) });
    select(['mine', 'shared'], 'mine');
    expect(await deleteSelection()).toBe('1件削除しました。1件は権限がないためスキップ: 全社朝会');
    expect(fake.calls[0].args.body).toEqual({ ids: ['mine'], session_ids: ['mine'] });
    expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(['shared', 'untitled', 'also-mine']);
    expect(useUIStore.getState()).toMatchObject({ selectedSessionId: null, isMultiSelectMode: false, selectedSessionIds: new Set() });
  });

  it('nothing deletable: no request, the message, the selection stays', async () => {
    const fake = installFakeShell();
    select(['shared', 'untitled']);
    expect(await deleteSelection()).toBe(NOTHING_DELETABLE);
    expect(apiCalls(fake)).toEqual([]);
    expect(useUIStore.getState().selectedSessionIds).toEqual(new Set(['shared', 'untitled']));
  });

  it('the one-by-one fallback with a failure: the deleted one leaves the list, the failed one stays selected', async () => {
    const fake = installFakeShell({
      'POST /sessions:batch-delete': () => { throw '404: no such route'; },
      'DELETE /sessions/mine': () => null,
      'DELETE /sessions/also-mine': () => { throw '500: boom'; },
    });
    select(['mine', 'also-mine', 'shared'], 'mine');
    expect(await deleteSelection()).toBe('一部の削除に失敗しました (1/2)');
    expect(apiCalls(fake)).toEqual(['POST /sessions:batch-delete', 'DELETE /sessions/mine', 'DELETE /sessions/also-mine']);
    expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(['shared', 'untitled', 'also-mine']);
    expect(useUIStore.getState()).toMatchObject({ selectedSessionId: null, isMultiSelectMode: true, selectedSessionIds: new Set(['also-mine', 'shared']) });
  });

  it('a failure of the batch route itself changes nothing', async () => {
    installFakeShell({ 'POST /sessions:batch-delete': () => { throw '503: busy'; } });
    select(['mine']);
    expect(await deleteSelection()).toBe('セッションを削除できませんでした。サーバーでエラーが発生しました（503）。しばらくしてから再試行してください。');
    expect(useSessionStore.getState().sessions).toHaveLength(4);
  });
});

describe('moving the selection', () => {
  const spaces = [{ id: 'f1', name: '定例', folderId: 'f1', createdAt: '', updatedAt: '', origin: 'server' as const }];
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    meetingSpaceStore.setState({ spaces, sessionToSpace: {}, recentSpaceIds: [] });
  });

  it('the failure text counts the failed moves and gives the first failure', () => {
    expect(moveFailureText([{ status: 'fulfilled', value: 1 }, { status: 'rejected', reason: new Error('x') }, { status: 'rejected', reason: new Error('y') }])).toBe('2/3件の移動に失敗しました: x');
    expect(moveFailureText([{ status: 'fulfilled', value: 1 }])).toBeNull();
  });

  it('a partial failure: the others moved, the selection stays, the menu gets the text', async () => {
    const fake = installFakeShell({
      'PUT /sessions/mine/organization': () => ({ folderId: 'f1' }),
      'PUT /sessions/shared/organization': () => { throw '403: not yours'; },
    });
    select(['mine', 'shared']);
    expect(await moveSelection('f1')).toBe('1/2件の移動に失敗しました: このセッションを移動する権限がありません。');
    expect(apiCalls(fake).sort()).toEqual(['PUT /sessions/mine/organization', 'PUT /sessions/shared/organization']);
    expect(meetingSpaceStore.getState().sessionToSpace).toEqual({ mine: 'f1' });
    expect(useUIStore.getState().selectedSessionIds).toEqual(new Set(['mine', 'shared']));
  });

  it('back to unfiled, all moved: the selection is cleared', async () => {
    const fake = installFakeShell({ 'PUT /sessions/mine/organization': () => ({ folderId: null }) });
    meetingSpaceStore.setState({ sessionToSpace: { mine: 'f1' } });
    select(['mine']);
    expect(await moveSelection(null)).toBeNull();
    expect(fake.calls[0].args.body).toEqual({ folderId: null });
    expect(meetingSpaceStore.getState().sessionToSpace).toEqual({});
    expect(useUIStore.getState().isMultiSelectMode).toBe(false);
  });

  it('into a new folder: a blank name is refused, else the folder is made and the selection moved into it', async () => {
    const fake = installFakeShell({
      'POST /folders': () => respond(201, { id: 'f2', name: '新規' }),
      'GET /folders': () => ({ folders: [{ id: 'f1', name: '定例' }, { id: 'f2', name: '新規' }] }),
      'GET /folders/f1/sessions': () => ({ sessions: [] }),
      'GET /folders/f2/sessions': () => ({ sessions: [] }),
      'PUT /sessions/mine/organization': () => ({ folderId: 'f2' }),
    });
    select(['mine']);
    expect(await moveSelectionToNewFolder('   ')).toBe('フォルダ名を入力してください');
    expect(apiCalls(fake)).toEqual([]);
    expect(await moveSelectionToNewFolder(' 新規 ')).toBeNull();
    expect(fake.calls.find((c) => c.cmd === 'api_post')?.args.body).toEqual({ name: '新規' });
    expect(meetingSpaceStore.getState().sessionToSpace).toEqual({ mine: 'f2' });
  });
});
