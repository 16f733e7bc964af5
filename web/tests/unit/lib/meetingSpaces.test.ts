import { describe, expect, it } from 'vitest';
import { apiErrorFromFailure } from '../../../src/api/errors';
import {
  assignFailureText, createFolderFailureText, findSpaceNamed, folderChoices, isFolderAlreadyGone, mergeLibrary,
  parseFolderCache, pushRecent, renameFailureText, unassignFailureText, type MeetingSpace,
} from '../../../src/lib/meetingSpaces';

const DEFAULTS = { sessionToSpace: {}, recentSpaceIds: [], selectedDirectoryFilter: 'all', spaceNameFallback: {} };
const space = (id: string, name: string, updatedAt: string, origin: MeetingSpace['origin'] = 'server'): MeetingSpace =>
  ({ id, name, folderId: id, createdAt: updatedAt, updatedAt, origin });

describe('folder cache', () => {
  const good = { sessionToSpace: { s1: 'f1' }, recentSpaceIds: ['f1'], selectedDirectoryFilter: 'f1', spaceNameFallback: { f1: 'A' } };
  it.each([
    ['missing', null, DEFAULTS],
    ['not JSON', '{oops', DEFAULTS],
    ['not an object', '[1,2]', DEFAULTS],
    ['a newer schema', JSON.stringify({ ...good, schemaVersion: 2 }), DEFAULTS],
    ['schema 1', JSON.stringify({ ...good, schemaVersion: 1 }), good],
    ['no schema', JSON.stringify(good), good],
    ['an older schema', JSON.stringify({ ...good, schemaVersion: 0 }), good],
    ['fields of the wrong kind', JSON.stringify({ sessionToSpace: [], recentSpaceIds: 'f1', selectedDirectoryFilter: '  ', spaceNameFallback: 3 }), DEFAULTS],
  ])('%s', (_what, raw, expected) => {
    expect(parseFolderCache(raw as string | null)).toEqual(expected);
  });
});

describe('folder names', () => {
  const spaces = [space('f1', '週次 PM定例', 'x'), space('f2', 'Design Review', 'x')];
  it.each([
    ['週次 PM定例', 'f1'],
    ['  週次   pm定例 ', 'f1'],
    ['週次\tPM定例', 'f1'],
    ['design review', 'f2'],
    ['DESIGN  REVIEW ', 'f2'],
    ['週次PM定例', undefined],
  ])('%j matches %s', (name, id) => {
    expect(findSpaceNamed(spaces, name)?.id).toBe(id);
  });
  it('a rename may change only the case of its own name', () => {
    expect(findSpaceNamed(spaces, 'design review', 'f2')).toBeUndefined();
  });

  it('recents: newest first, no repeats, at most 12', () => {
    let r: string[] = [];
    for (let i = 0; i < 14; i++) r = pushRecent(r, `f${i}`);
    r = pushRecent(r, 'f5');
    expect(r).toEqual(['f5', 'f13', 'f12', 'f11', 'f10', 'f9', 'f8', 'f7', 'f6', 'f4', 'f3', 'f2']);
  });

  it('dialog choices: real folders, recently used first, each group in store order', () => {
    const list = [space('a', 'A', '3'), space('p', 'P', '3', 'phantom'), space('b', 'B', '2'), space('c', 'C', '1')];
    expect(folderChoices(list, ['c', 'p', 'gone']).map((s) => s.id)).toEqual(['c', 'a', 'b']);
  });
});

describe('mergeLibrary', () => {
  const NOW = '2025-04-02T01:00:00.000Z';
  const prev = {
    sessionToSpace: { s1: 'f1', sOld: 'gone-named', sLost: 'gone-unnamed', sMoved: 'f2' },
    spaceNameFallback: { 'gone-named': 'アーカイブ', f1: 'stale name' },
    recentSpaceIds: ['f1'],
    selectedDirectoryFilter: 'gone-unnamed',
    organizationChecked: { s1: true as const },
  };
  const folders = [
    { id: 'f1', name: 'いろは  定例', updatedAt: '2025-04-01T00:00:00Z', createdAt: '2025-01-01T00:00:00Z' },
    { id: 'f2', name: 'あいう', updatedAt: '2025-04-01T00:00:00Z' },
    { id: 'f3', name: 'かきく', updatedAt: '2025-03-01T00:00:00Z' },
    { id: 'f4', name: 'まとめ' },
  ];
  const lists = [[{ id: 's1' }], [{ id: 's2' }], [], [{ id: 'sMoved' }]];
  const merged = mergeLibrary(prev, folders, lists, NOW);

  it('server folders and phantoms, newest updatedAt first (as text), ties in Japanese collation', () => {
    expect(merged.spaces.map((s) => [s.id, s.origin, s.updatedAt])).toEqual([
      ['gone-named', 'phantom', NOW],
      ['f4', 'server', NOW],
      ['f2', 'server', '2025-04-01T00:00:00Z'],
      ['f1', 'server', '2025-04-01T00:00:00Z'],
      ['f3', 'server', '2025-03-01T00:00:00Z'],
    ]);
    expect(merged.spaces.find((s) => s.id === 'gone-named')?.name).toBe('アーカイブ');
    expect(merged.spaces.find((s) => s.id === 'f1')?.createdAt).toBe('2025-01-01T00:00:00Z');
  });

  it('mappings to vanished folders are pruned, the folder lists overlay the rest and are marked checked', () => {
    expect(merged.sessionToSpace).toEqual({ s1: 'f1', sOld: 'gone-named', s2: 'f2', sMoved: 'f4' });
    expect(merged.organizationChecked).toEqual({ s1: true, s2: true, sMoved: true });
    expect(merged.spaceNameFallback).toEqual({ 'gone-named': 'アーカイブ', f1: 'いろは 定例', f2: 'あいう', f3: 'かきく', f4: 'まとめ' });
  });

  it.each([
    ['gone-unnamed', 'all'],
    ['gone-named', 'gone-named'],
    ['f3', 'f3'],
    ['unfiled', 'unfiled'],
    ['all', 'all'],
  ])('filter %s becomes %s', (filter, expected) => {
    expect(mergeLibrary({ ...prev, selectedDirectoryFilter: filter }, folders, lists, NOW).selectedDirectoryFilter).toBe(expected);
  });
});

describe('texts of failed folder actions', () => {
  const fail = (text: string) => apiErrorFromFailure(text);
  const NOT_FOUND = '404: {"error":"not found"}';

  it.each([
    [fail(NOT_FOUND), 'https://api.example.test',
      `POST /folders が 404 を返しました。このビルドが接続しているサーバーに /folders ルートがデプロイされていない可能性が高いです。iOS と Desktop の API base URL が一致しているか（設定 → アカウント識別子）をご確認ください。詳細: ${NOT_FOUND} base=https://api.example.test`],
    [Object.assign(new Error('404: x'), { response: { status: 404, data: { detail: 'x'.repeat(300) } } }), undefined,
      `POST /folders が 404 を返しました。このビルドが接続しているサーバーに /folders ルートがデプロイされていない可能性が高いです。iOS と Desktop の API base URL が一致しているか（設定 → アカウント識別子）をご確認ください。詳細: ${JSON.stringify({ detail: 'x'.repeat(300) }).slice(0, 200)}`],
    [Object.assign(new Error('404'), { response: { status: 404 } }), undefined,
      'POST /folders が 404 を返しました。このビルドが接続しているサーバーに /folders ルートがデプロイされていない可能性が高いです。iOS と Desktop の API base URL が一致しているか（設定 → アカウント識別子）をご確認ください。詳細: (no body)'],
    [fail('401: expired'), undefined, 'フォルダを作成する権限がありません。再ログインしてお試しください。'],
    [fail('403: no'), undefined, 'フォルダを作成する権限がありません。再ログインしてお試しください。'],
    [fail('Network error: refused'), undefined, 'フォルダ作成に失敗しました（Network error: refused）'],
  ])('create %#', (e, base, text) => {
    expect(createFolderFailureText(e, base)).toBe(text);
  });

  it.each([
    ['403: forbidden', 'このセッションを移動する権限がありません。'],
    ['404: gone', 'セッションまたはフォルダが見つかりませんでした（404）。 404: gone'],
    ['409: conflict', 'フォルダ移動の競合が発生しました（409）。再読み込みしてお試しください。'],
    ['500: boom', 'サーバー側でエラーが発生しました（500）。しばらくしてから再度お試しください。 詳細: 500: boom'],
    ['503: later', 'サーバー側でエラーが発生しました（503）。しばらくしてから再度お試しください。 詳細: 503: later'],
    ['400: bad', 'フォルダ移動に失敗しました（400: bad）'],
  ])('assign %s', (text, expected) => {
    expect(assignFailureText(fail(text))).toBe(expected);
  });

  it.each([
    ['403: forbidden', 'このセッションを未分類に戻す権限がありません。'],
    ['404: gone', '未分類に戻すのに失敗しました（404: gone）'],
  ])('unassign %s', (text, expected) => {
    expect(unassignFailureText(fail(text))).toBe(expected);
  });

  it.each([
    ['404: gone', 'フォルダが見つかりませんでした。他の端末で削除された可能性があります。'],
    ['401: expired', 'フォルダを変更する権限がありません。'],
    ['403: forbidden', 'フォルダを変更する権限がありません。'],
    ['500: boom', '名前の変更に失敗しました（500: boom）'],
  ])('rename %s', (text, expected) => {
    expect(renameFailureText(fail(text))).toBe(expected);
  });

  it.each([
    ['404: {"error":"folder"}', true],
    ['500: Folder NOT FOUND', true],
    ['Not Found', true],
    ['4040: x', false],
    ['500: boom', false],
  ])('a deletion failing with %j counts as done: %s', (text, gone) => {
    expect(isFolderAlreadyGone(fail(text))).toBe(gone);
  });
});
