import { beforeEach, describe, expect, it, vi } from 'vitest';
import { folderForNewSession, meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { applyAccountToDependentStores } from '../../../src/stores/authStore';
import type { MeetingSpace } from '../../../src/lib/meetingSpaces';
import { apiCalls, fixClock, installFakeShell, type ApiHandler } from '../harness';

const KEY = 'tessaran-meeting-spaces-v2';
let n = 0;
const store = () => meetingSpaceStore.getState();
const stored = (account: string) => JSON.parse(localStorage.getItem(`${KEY}:${account}`) ?? 'null');

/** A fresh account: nothing cached, nothing in memory. */
function freshAccount(): string {
  const id = `acct-${++n}`;
  store().setCurrentAccount(id);
  useSessionStore.getState().setCurrentAccount(id);
  meetingSpaceStore.setState({ pendingSessionId: null, queuedSessionIds: [] });
  return id;
}

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const server = (id: string, name: string, updatedAt = '2025-04-01T00:00:00Z'): MeetingSpace =>
  ({ id, name, folderId: id, createdAt: updatedAt, updatedAt, origin: 'server' });

beforeEach(() => {
  freshAccount();
});

describe('account switch', () => {
  it('the bare key is removed when the module loads; the anonymous cache is the start', async () => {
    localStorage.setItem(KEY, JSON.stringify({ sessionToSpace: { s: 'f' } }));
    localStorage.setItem(`${KEY}:anon`, JSON.stringify({ schemaVersion: 1, selectedDirectoryFilter: 'unfiled', recentSpaceIds: ['f1'] }));
    localStorage.setItem('tessaran:sessions:anon', JSON.stringify({ sessions: [{ id: 'cached' }], hasMore: true, nextCursor: 'c1', updatedAt: 1 }));
    vi.resetModules();
    const folders = await import('../../../src/stores/meetingSpaceStore');
    const sessions = await import('../../../src/stores/sessionStore');
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(folders.meetingSpaceStore.getState()).toMatchObject({ selectedDirectoryFilter: 'unfiled', recentSpaceIds: ['f1'], sessionToSpace: {} });
    expect(sessions.useSessionStore.getState()).toMatchObject({ sessions: [{ id: 'cached' }], hasMore: true, nextCursor: 'c1', currentAccountId: null });
  });

  it.each([
    ['bad JSON', '{nope', 'all'],
    ['schema 2', JSON.stringify({ schemaVersion: 2, selectedDirectoryFilter: 'f9', recentSpaceIds: ['f9'] }), 'all'],
    ['schema 1', JSON.stringify({ schemaVersion: 1, selectedDirectoryFilter: 'f9', recentSpaceIds: ['f9'] }), 'f9'],
  ])('%s: filter %s after the switch; the next write stores schema 1 under the account', (_what, raw, filter) => {
    meetingSpaceStore.setState({ spaces: [server('f1', 'A')], organizationChecked: { s: true }, libraryError: 'x' });
    localStorage.setItem(`${KEY}:acct-b`, raw);
    store().setCurrentAccount('acct-b');
    expect(store()).toMatchObject({ selectedDirectoryFilter: filter, spaces: [], organizationChecked: {}, libraryError: null });
    store().setSelectedDirectoryFilter('  ');
    expect(stored('acct-b')).toEqual({ schemaVersion: 1, sessionToSpace: {}, recentSpaceIds: filter === 'all' ? [] : ['f9'], selectedDirectoryFilter: 'all', spaceNameFallback: {} });
  });

  it("the folder questions of one account are not asked under the next", () => {
    store().queuePendingSession('s1');
    store().queuePendingSession('s2');
    store().setCurrentAccount('acct-b');
    expect(store()).toMatchObject({ pendingSessionId: null, queuedSessionIds: [] });
  });

  it('no account writes under "anon"; the same account again changes nothing', () => {
    store().setCurrentAccount(null);
    store().recordSpaceNameFallback('f1', '  定例   A ');
    expect(stored('anon').spaceNameFallback).toEqual({ f1: '定例 A' });
    meetingSpaceStore.setState({ spaces: [server('f1', 'A')] });
    store().setCurrentAccount(null);
    expect(store().spaces).toHaveLength(1);
  });
});

describe('syncLibrary', () => {
  it('reads the folders in parallel; state, cache and filter are merged', async () => {
    fixClock('2025-04-02T01:00:00.000Z');
    const slow = deferred<unknown>();
    meetingSpaceStore.setState({
      sessionToSpace: { s9: 'gone', s8: 'gone-named', s1: 'f2' },
      spaceNameFallback: { 'gone-named': 'アーカイブ' },
      selectedDirectoryFilter: 'gone',
    });
    const fake = installFakeShell({
      'GET /folders': () => ({ folders: [{ id: 'f1', name: '定例', updatedAt: '2025-03-01T00:00:00Z' }, { id: 'f2', name: '講義' }] }),
      'GET /folders/f1/sessions': () => slow.promise,
      'GET /folders/f2/sessions': () => [],
    });
    const done = store().syncLibrary();
    await vi.waitFor(() => expect(apiCalls(fake)).toEqual(['GET /folders', 'GET /folders/f1/sessions?limit=100', 'GET /folders/f2/sessions?limit=100']));
    expect(store().isLibraryLoading).toBe(true);
    slow.resolve({ sessions: [{ sessionId: 's1' }, { session_id: 's2' }, { title: 'no id' }] });
    await done;
    const s = store();
    expect(s.spaces.map((x) => `${x.id}/${x.origin}`)).toEqual(['gone-named/phantom', 'f2/server', 'f1/server']);
    expect(s.sessionToSpace).toEqual({ s8: 'gone-named', s1: 'f1', s2: 'f1' });
    expect(s.organizationChecked).toEqual({ s1: true, s2: true });
    expect(s).toMatchObject({ selectedDirectoryFilter: 'all', isLibraryLoading: false, libraryError: null });
    expect(stored(`acct-${n}`)).toMatchObject({ schemaVersion: 1, sessionToSpace: s.sessionToSpace, selectedDirectoryFilter: 'all' });
  });

  it('after a sign-in the folder list is the backend\'s: a folder only the cache still knows is gone, and so is its filter', async () => {
    const account = `acct-${++n}`;
    localStorage.setItem(`${KEY}:${account}`, JSON.stringify({
      schemaVersion: 1,
      sessionToSpace: { s8: 'gone-named', s1: 'f1' },
      spaceNameFallback: { 'gone-named': 'アーカイブ', f1: '定例' },
      recentSpaceIds: ['gone-named'],
      selectedDirectoryFilter: 'gone-named',
    }));
    installFakeShell({ 'GET /folders': () => [{ id: 'f1', name: '定例' }], 'GET /folders/f1/sessions': () => [{ id: 's1' }] });
    applyAccountToDependentStores({ accountId: account, localId: account } as Parameters<typeof applyAccountToDependentStores>[0]);
    await vi.waitFor(() => expect(store().spaces.map((x) => `${x.id}/${x.origin}`)).toEqual(['f1/server']));
    expect(store().sessionToSpace).toEqual({ s1: 'f1' });
    expect(store().selectedDirectoryFilter).toBe('all');
  });

  it('a failing folder list sets libraryError, rejects, and keeps the spaces', async () => {
    meetingSpaceStore.setState({ spaces: [server('f1', 'A')] });
    installFakeShell({ 'GET /folders': () => { throw '503: maintenance'; } });
    await expect(store().syncLibrary()).rejects.toThrow('503: maintenance');
    expect(store()).toMatchObject({ isLibraryLoading: false, libraryError: expect.objectContaining({ message: '503: maintenance' }), spaces: [server('f1', 'A')] });
  });

  it('a folder whose sessions cannot be read fails the read: its sessions are not taken for none, and 再試行 reads them', async () => {
    meetingSpaceStore.setState({ spaces: [server('f1', 'A'), server('f2', 'B')], sessionToSpace: { s1: 'f2' }, organizationChecked: { s1: true } });
    let broken = true;
    installFakeShell({
      'GET /folders': () => [{ id: 'f1', name: 'A' }, { id: 'f2', name: 'B' }],
      'GET /folders/f1/sessions': () => [],
      'GET /folders/f2/sessions': () => {
        if (broken) throw '500: boom';
        return [{ id: 's1' }, { id: 's2' }];
      },
      'GET /sessions/s2': () => ({ id: 's2', title: 'B の会議' }),
    });
    await expect(store().syncLibrary()).rejects.toThrow('500: boom');
    expect(store()).toMatchObject({ libraryError: expect.objectContaining({ message: '500: boom' }), sessionToSpace: { s1: 'f2' } });
    broken = false;
    store().setSelectedDirectoryFilter('f2');
    await store().retryLibrary();
    expect(store()).toMatchObject({ libraryError: null, sessionToSpace: { s1: 'f2', s2: 'f2' } });
  });

  it('a reply for the previous account is dropped', async () => {
    const slow = deferred<unknown>();
    installFakeShell({ 'GET /folders': () => slow.promise, 'GET /folders/f1/sessions': () => [] });
    const done = store().syncLibrary();
    const next = freshAccount();
    slow.resolve({ folders: [{ id: 'f1', name: 'old account' }] });
    await done;
    expect(store().spaces).toEqual([]);
    expect(stored(next)).toBeNull();
  });
});

describe('syncSessionOrganizations', () => {
  it('asks once per unchecked id, maps, names, unmaps, and re-syncs a library that lacks a folder; a failed lookup changes nothing and is told', async () => {
    meetingSpaceStore.setState({ spaces: [server('f1', 'A')], sessionToSpace: { s3: 'f1', s4: 'f1' }, organizationChecked: { s5: true } });
    const fake = installFakeShell({
      'GET /sessions/s1/organization': () => ({ folderId: 'f1', folderName: ' A  ' }),
      'GET /sessions/s2/organization': () => ({ folderId: 'f7', folderName: '他の端末  で作成' }),
      'GET /sessions/s3/organization': () => ({ folderId: null, folderName: null }),
      'GET /sessions/s4/organization': () => { throw '500: boom'; },
      'GET /folders': () => ({ folders: [{ id: 'f1', name: 'A' }, { id: 'f7', name: '他の端末 で作成' }] }),
      'GET /folders/f1/sessions': () => [],
      'GET /folders/f7/sessions': () => [],
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await store().syncSessionOrganizations(['s1', 's2', 's1', '', null, 's3', 's4', 's5']);
    expect(apiCalls(fake).slice(0, 4).sort()).toEqual(['s1', 's2', 's3', 's4'].map((s) => `GET /sessions/${s}/organization`));
    expect(apiCalls(fake)).toContain('GET /folders');
    expect(warn).toHaveBeenCalledWith('[MeetingSpace] org fetch failed for', 's4', expect.anything());
    // s4's folder could not be read: it stays where it was, unchecked (asked again), and the failure is told.
    expect(store().sessionToSpace).toEqual({ s1: 'f1', s2: 'f7', s4: 'f1' });
    expect(store().spaceNameFallback).toEqual({ f1: 'A', f7: '他の端末 で作成' });
    expect(Object.keys(store().organizationChecked).sort()).toEqual(['s1', 's2', 's3', 's5']);
    expect(store().libraryError).toEqual(expect.objectContaining({ message: '500: boom' }));
    expect(store().spaces.map((s) => s.id).sort()).toEqual(['f1', 'f7']);

    const before = apiCalls(fake).length;
    await store().syncSessionOrganizations(['s1', 's5']);
    expect(apiCalls(fake).length).toBe(before);
    await store().syncSessionOrganizations(['s5'], { force: true });
    expect(apiCalls(fake).slice(before)).toEqual(['GET /sessions/s5/organization']);
  });

  it.each([
    ['the backend says the session is gone', true, '404: {"error":"session not found"}'],
    ['a 404 that names no session (a missing route)', false, '404: {"error":"no such route"}'],
    ['a 404 page', false, '404: <html>Not Found</html>'],
  ])('a remembered session whose folder read answers 404, when %s: forgotten %s', async (_what, forgotten, reply) => {
    useSessionStore.getState().setSessions([{ id: 's1' }, { id: 'kept' }]);
    meetingSpaceStore.setState({ spaces: [server('f1', 'A')], sessionToSpace: { s1: 'f1', kept: 'f1' } });
    installFakeShell({
      'GET /sessions/s1/organization': () => { throw reply; },
      'GET /sessions/kept/organization': () => ({ folderId: 'f1', folderName: 'A' }),
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await store().syncSessionOrganizations(['s1', 'kept']);
    if (forgotten) {
      expect(store()).toMatchObject({ libraryError: null, sessionToSpace: { kept: 'f1' } });
      expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(['kept']);
    } else {
      expect(store()).toMatchObject({ libraryError: expect.objectContaining({ message: reply }), sessionToSpace: { s1: 'f1', kept: 'f1' } });
      expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(['s1', 'kept']);
    }
  });

  it('an id whose lookup is still running is not asked again by a second call', async () => {
    const slow = deferred<unknown>();
    const fake = installFakeShell({
      'GET /sessions/s1/organization': () => slow.promise,
      'GET /sessions/s2/organization': () => ({ folderId: null }),
    });
    const first = store().syncSessionOrganizations(['s1']);
    await store().syncSessionOrganizations(['s1', 's2']);
    slow.resolve({ folderId: null });
    await first;
    expect(apiCalls(fake)).toEqual(['GET /sessions/s1/organization', 'GET /sessions/s2/organization']);
    expect(Object.keys(store().organizationChecked).sort()).toEqual(['s1', 's2']);
  });
});

describe('ensureFolderSessionsLoaded', () => {
  it('fetches each missing session once, also for two calls at once; 404 and 403 are never asked again', async () => {
    useSessionStore.getState().setSessions([{ id: 'have' }]);
    const s1 = deferred<unknown>();
    let s4Calls = 0;
    const fake = installFakeShell({
      'GET /folders/f1/sessions': () => ({ sessions: [{ id: 'have' }, { id: 's1' }, { id: 's2' }, { id: 's3' }, { id: 's4' }] }),
      'GET /sessions/s1': () => s1.promise,
      'GET /sessions/s2': () => { throw '404: gone'; },
      'GET /sessions/s3': () => { throw '403: not yours'; },
      'GET /sessions/s4': () => { s4Calls += 1; throw '500: later'; },
    });
    const a = store().ensureFolderSessionsLoaded('f1');
    const b = store().ensureFolderSessionsLoaded('f1');
    await vi.waitFor(() => expect(apiCalls(fake).filter((c) => c === 'GET /sessions/s1')).toHaveLength(1));
    s1.resolve({ id: 's1', title: '翻訳 4/2 10:00', mode: 'lecture', transcript: { chunkCount: 2 } });
    await Promise.all([a, b]);
    const fetched = (id: string) => apiCalls(fake).filter((c) => c === `GET /sessions/${id}`).length;
    expect(['s1', 's2', 's3', 's4'].map(fetched)).toEqual([1, 1, 1, 1]);
    expect(useSessionStore.getState().sessions.map((s) => s.id)).toEqual(['have', 's1']);
    expect(useSessionStore.getState().sessions[1]).toMatchObject({ mode: 'translate', hasTranscript: true });
    expect(store().sessionToSpace).toEqual({ have: 'f1', s1: 'f1', s2: 'f1', s3: 'f1', s4: 'f1' });

    await store().ensureFolderSessionsLoaded('f1');
    expect(['s2', 's3'].map(fetched)).toEqual([1, 1]);
    expect(s4Calls).toBe(2);

    freshAccount();
    await store().ensureFolderSessionsLoaded('f1');
    expect(fetched('s2')).toBe(2);
  });

  it.each([
    ['known only from the cache', true, 'phantom'],
    ['listed by the backend', false, 'server'],
  ] as const)('a folder %s that the backend says is gone: forgotten %s', async (_what, forgotten, origin) => {
    meetingSpaceStore.setState({ spaces: [{ ...server('f1', 'A'), origin }], sessionToSpace: { s1: 'f1' }, selectedDirectoryFilter: 'f1' });
    installFakeShell({ 'GET /folders/f1/sessions': () => { throw '404: {"error":"folder not found"}'; } });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await store().ensureFolderSessionsLoaded('f1');
    if (forgotten) {
      expect(store()).toMatchObject({ libraryError: null, spaces: [], sessionToSpace: {}, selectedDirectoryFilter: 'all' });
    } else {
      expect(store()).toMatchObject({ libraryError: expect.objectContaining({ message: '404: {"error":"folder not found"}' }), selectedDirectoryFilter: 'f1' });
    }
  });

  it('a failure is only logged', async () => {
    installFakeShell({ 'GET /folders/f1/sessions': () => { throw '500: boom'; } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await store().ensureFolderSessionsLoaded('f1');
    expect(warn).toHaveBeenCalledWith('[MeetingSpace] ensureFolderSessionsLoaded failed:', expect.anything());
  });
});

describe('folder actions', () => {
  const folders = [{ id: 'f1', name: '週次 PM定例', updatedAt: '2025-04-01T00:00:00Z' }];

  it.each([
    ['', 'フォルダ名を入力してください'],
    ['  \t ', 'フォルダ名を入力してください'],
    ['週次 PM定例', '「週次 PM定例」と同じ名前のフォルダが既に存在します'],
    ['  週次   pm定例 ', '「週次 PM定例」と同じ名前のフォルダが既に存在します'],
  ])('createSpace(%j) fails before any request: %s', async (name, text) => {
    meetingSpaceStore.setState({ spaces: [server('f1', '週次 PM定例')] });
    const fake = installFakeShell();
    await expect(store().createSpace(name)).rejects.toThrow(text);
    expect(apiCalls(fake)).toEqual([]);
  });

  it('createSpace: POST, sync, first in the recents; a folder the sync does not list fails', async () => {
    meetingSpaceStore.setState({ recentSpaceIds: Array.from({ length: 12 }, (_, i) => `r${i}`) });
    let list = [...folders];
    const fake = installFakeShell({
      'POST /folders': (_p, body) => {
        list = [{ id: 'f2', name: (body as { name: string }).name, updatedAt: '2025-04-02T00:00:00Z' }, ...list];
        return { id: 'f2', name: (body as { name: string }).name };
      },
      'GET /folders': () => ({ folders: list }),
      'GET /folders/f1/sessions': () => [],
      'GET /folders/f2/sessions': () => [],
    });
    const space = await store().createSpace('  設計   レビュー ');
    expect(fake.calls.find((c) => c.cmd === 'api_post')?.args.body).toEqual({ name: '設計 レビュー' });
    expect(space).toMatchObject({ id: 'f2', name: '設計 レビュー', origin: 'server' });
    expect(store().recentSpaceIds).toHaveLength(12);
    expect(store().recentSpaceIds.slice(0, 2)).toEqual(['f2', 'r0']);

    installFakeShell({ 'POST /folders': () => ({ id: 'f3' }), 'GET /folders': () => ({ folders: [] }) });
    await expect(store().createSpace('別名')).rejects.toThrow('フォルダ作成後の同期に失敗しました');
  });

  it.each([
    ['404: Not Found', 'POST /folders が 404 を返しました。このビルドが接続しているサーバーに /folders ルートがデプロイされていない可能性が高いです。iOS と Desktop の API base URL が一致しているか（設定 → アカウント識別子）をご確認ください。詳細: 404: Not Found base=https://api.example.test'],
    ['403: no', 'フォルダを作成する権限がありません。再ログインしてお試しください。'],
    ['500: down', 'フォルダ作成に失敗しました（500: down）'],
  ])('createSpace answered %j rejects with its text and changes nothing', async (failure, text) => {
    const fake = installFakeShell({ 'POST /folders': () => { throw failure; } });
    fake.handle('get_app_config', () => ({ apiBaseUrl: 'https://api.example.test', sherpaModelPath: null, recordingDeviceIndex: null }) as never);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = store();
    await expect(store().createSpace('新規')).rejects.toThrow(text);
    expect(store()).toBe(before);
  });

  it('assign: to a space, into the recents, the pending session cleared, the session row updated', async () => {
    meetingSpaceStore.setState({ spaces: [server('f1', '定例')], pendingSessionId: 's1' });
    useSessionStore.getState().setSessions([{ id: 's1', title: 't' }]);
    const fake = installFakeShell({ 'PUT /sessions/s1/organization': () => ({ folderId: 'f1' }) });
    await store().assignSessionToSpace('s1', 'f1');
    expect(fake.calls.find((c) => c.cmd === 'api_put')?.args.body).toEqual({ folderId: 'f1' });
    expect(store()).toMatchObject({ sessionToSpace: { s1: 'f1' }, recentSpaceIds: ['f1'], organizationChecked: { s1: true }, pendingSessionId: null });
    expect(useSessionStore.getState().sessions[0]).toMatchObject({ folderId: 'f1', folderName: '定例' });

    installFakeShell({ 'PUT /sessions/s1/organization': () => ({ folderId: null }) });
    await store().unassignSessionFromSpace('s1');
    expect(store().sessionToSpace).toEqual({});
    expect(useSessionStore.getState().sessions[0]).toMatchObject({ folderId: null, folderName: null });
  });

  it('folder questions queue, one per recording: a later stop waits behind the question asked, none is replaced', async () => {
    meetingSpaceStore.setState({ spaces: [server('f1', '定例')] });
    for (const id of ['s1', 's2', 's1', 's3']) store().queuePendingSession(id);
    expect(store()).toMatchObject({ pendingSessionId: 's1', queuedSessionIds: ['s2', 's3'] });
    installFakeShell({ 'PUT /sessions/s2/organization': () => ({ folderId: 'f1' }), 'PUT /sessions/s1/organization': () => ({ folderId: 'f1' }) });
    await store().assignSessionToSpace('s2', 'f1');
    expect(store()).toMatchObject({ pendingSessionId: 's1', queuedSessionIds: ['s3'] });
    await store().assignSessionToSpace('s1', 'f1');
    expect(store()).toMatchObject({ pendingSessionId: 's3', queuedSessionIds: [] });
    store().clearPendingSession('s3');
    expect(store()).toMatchObject({ pendingSessionId: null, queuedSessionIds: [] });
  });

  it.each([
    ['missing', 'f9', '保存先フォルダが見つかりません'],
    ['phantom', 'p1', 'このフォルダはサーバ上に存在しません（古いキャッシュ）。一覧を更新して別のフォルダを選んでください。'],
  ])('assign to a %s space fails without a request', async (_what, spaceId, text) => {
    meetingSpaceStore.setState({ spaces: [{ ...server('p1', '旧'), origin: 'phantom' }] });
    const fake = installFakeShell();
    await expect(store().assignSessionToSpace('s1', spaceId)).rejects.toThrow(text);
    expect(apiCalls(fake)).toEqual([]);
  });

  it.each([
    ['assign', '409: moved', 'フォルダ移動の競合が発生しました（409）。再読み込みしてお試しください。'],
    ['unassign', '403: shared', 'このセッションを未分類に戻す権限がありません。'],
  ])('a failed %s keeps the state and rejects with its text', async (action, failure, text) => {
    meetingSpaceStore.setState({ spaces: [server('f1', '定例')], sessionToSpace: { s1: 'f1' }, pendingSessionId: 's1' });
    installFakeShell({ 'PUT /sessions/s1/organization': () => { throw failure; } });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = store();
    const run = action === 'assign' ? store().assignSessionToSpace('s1', 'f1') : store().unassignSessionFromSpace('s1');
    await expect(run).rejects.toThrow(text);
    expect(store()).toBe(before);
  });

  it('rename: checks, request, name and fallback; an unchanged name sends nothing', async () => {
    fixClock('2025-04-03T00:00:00.000Z');
    meetingSpaceStore.setState({ spaces: [server('f1', '定例'), server('f2', 'Design')] });
    const fake = installFakeShell({ 'PATCH /folders/f1': (_p, body) => ({ id: 'f1', ...(body as object) }), 'PATCH /folders/f2': () => { throw '404: gone'; } });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(store().renameSpace('f1', ' ')).rejects.toThrow('フォルダ名を入力してください');
    await expect(store().renameSpace('f9', 'x')).rejects.toThrow('対象のフォルダが見つかりません');
    await expect(store().renameSpace('f1', ' design ')).rejects.toThrow('「Design」と同じ名前のフォルダが既に存在します');
    await store().renameSpace('f1', ' 定例 ');
    expect(apiCalls(fake)).toEqual([]);
    await expect(store().renameSpace('f2', 'DESIGN')).rejects.toThrow('フォルダが見つかりませんでした。他の端末で削除された可能性があります。');
    await store().renameSpace('f1', '週次  定例');
    expect(store().spaces[0]).toMatchObject({ name: '週次 定例', updatedAt: '2025-04-03T00:00:00.000Z' });
    expect(store().spaceNameFallback.f1).toBe('週次 定例');
  });

  it.each([
    ['done', () => null, true],
    ['answered 404', () => { throw '404: {"error":"folder not found"}'; }, true],
    ['answered "not found"', () => { throw '500: Folder NOT FOUND'; }, true],
    ['failed otherwise', () => { throw '500: boom'; }, false],
  ])('deleteSpace %s', async (_what, handler: ApiHandler, removed) => {
    meetingSpaceStore.setState({
      spaces: [server('f1', 'A'), server('f2', 'B')],
      sessionToSpace: { s1: 'f1', s2: 'f2' },
      recentSpaceIds: ['f1', 'f2'],
      selectedDirectoryFilter: 'f1',
    });
    installFakeShell({ 'DELETE /folders/f1': handler });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const run = store().deleteSpace('f1');
    if (!removed) {
      await expect(run).rejects.toThrow('500: boom');
      expect(store().spaces).toHaveLength(2);
      return;
    }
    await run;
    expect(store()).toMatchObject({ spaces: [server('f2', 'B')], sessionToSpace: { s2: 'f2' }, recentSpaceIds: ['f2'], selectedDirectoryFilter: 'all' });
    if (_what !== 'done') expect(warn).toHaveBeenCalledWith('[MeetingSpace] deleteFolder 404 — treating as already deleted:', 'f1');
  });

  it('deleteSpace of an unknown space does nothing', async () => {
    const fake = installFakeShell();
    await store().deleteSpace('nope');
    expect(apiCalls(fake)).toEqual([]);
  });
});

describe('the selected folder for a new session', () => {
  it.each([
    ['all', [], null, []],
    ['unfiled', [], null, []],
    ['f1', [server('f1', 'A')], 'f1', []],
    ['f1', [], 'f1', ['GET /folders', 'GET /folders/f1/sessions?limit=100']],
    ['gone', [], null, ['GET /folders', 'GET /folders/f1/sessions?limit=100']],
  ])('filter %s with %j loaded spaces → %s', async (filter, spaces, folderId, calls) => {
    meetingSpaceStore.setState({ selectedDirectoryFilter: filter, spaces });
    const fake = installFakeShell({ 'GET /folders': () => [{ id: 'f1', name: 'A' }], 'GET /folders/f1/sessions': () => [] });
    expect(await folderForNewSession()).toBe(folderId);
    expect(apiCalls(fake)).toEqual(calls);
    if (filter === 'gone') expect(store().selectedDirectoryFilter).toBe('all');
  });

  it('a library that cannot be read leaves the new session unfiled and the filter as it was', async () => {
    meetingSpaceStore.setState({ selectedDirectoryFilter: 'f1', spaces: [] });
    installFakeShell({ 'GET /folders': () => { throw 'Network error: offline'; } });
    expect(store().getSelectedOrganization()).toBeNull();
    expect(await folderForNewSession()).toBeNull();
    expect(store().selectedDirectoryFilter).toBe('f1');
  });
});
