import { describe, expect, it } from 'vitest';
import type { SessionRow } from '../../../src/api/records';
import type { MeetingSpace } from '../../../src/lib/meetingSpaces';
import {
  buildDirectoryItems,
  directoryLabel,
  displayedSessions,
  searchPlaceholder,
  switcherLabel,
  type FolderLookup,
} from '../../../src/features/library/lib/directory';

const space = (id: string, name: string, origin: MeetingSpace['origin'] = 'server'): MeetingSpace =>
  ({ id, name, folderId: id, createdAt: '', updatedAt: '', origin });

describe('buildDirectoryItems', () => {
  const sessions: SessionRow[] = [
    { id: 'a' }, { id: 'b' }, { id: 'c' },
    { id: 'd', folderId: 'ghost-1', folderName: null },
    { id: 'e', folderId: 'ghost-1', folderName: '旧フォルダ' },
    { id: 'f', folderId: 'other', folderName: '別の名前' },
    { id: 'g' },
  ];
  const lookup = (spaceNameFallback: Record<string, string> = {}): FolderLookup => ({
    spaces: [space('f1', '定例'), space('f2', '講義'), space('ph', '古い名前', 'phantom')],
    sessionToSpace: { a: 'f1', b: 'f1', c: 'ph', d: 'ghost-1', e: 'ghost-1', f: 'abcdefgh-123', g: 'ghost-2' },
    spaceNameFallback,
  });

  it('all, the folders in the store order, the unknown folders, unfiled; each with its count', () => {
    expect(buildDirectoryItems([...sessions, { id: 'h' }], lookup({ 'ghost-2': '名前の控え' }))).toEqual([
      { id: 'all', label: 'すべてのセッション', count: 8, tone: 'all' },
      { id: 'f1', label: '定例', count: 2, tone: 'folder' },
      { id: 'f2', label: '講義', count: 0, tone: 'folder' },
      { id: 'ph', label: '古い名前', count: 1, tone: 'folder' },
      // The name of the first of its sessions that has one.
      { id: 'ghost-1', label: '旧フォルダ', count: 2, tone: 'unknown' },
      // A row naming another folder does not name this one; no fallback either.
      { id: 'abcdefgh-123', label: '不明なフォルダ (abcdef)', count: 1, tone: 'unknown' },
      { id: 'ghost-2', label: '名前の控え', count: 1, tone: 'unknown' },
      { id: 'unfiled', label: '未分類', count: 1, tone: 'unfiled' },
    ]);
  });

  it.each([
    ['all', 'すべてのセッション', 'すべて', 'セッションを検索...', '検索...'],
    ['unfiled', '未分類', '未分類', '「未分類」内を検索...', '未分類内を検索...'],
    ['f1', '定例', '定例', '「定例」内を検索...', '定例内を検索...'],
    ['abcdefgh-123', '不明なフォルダ (abcdef)', '不明なフォルダ (abcdef)', '「不明なフォルダ (abcdef)」内を検索...', '不明なフォルダ (abcdef)内を検索...'],
    ['gone', 'フォルダ', 'フォルダ', '「フォルダ」内を検索...', 'フォルダ内を検索...'],
  ])('filter %s: label %s, switcher %s, placeholders %s / %s', (filter, label, switcher, wide, narrow) => {
    const items = buildDirectoryItems(sessions, lookup());
    expect(directoryLabel(filter, items)).toBe(label);
    expect(switcherLabel(filter, items)).toBe(switcher);
    expect(searchPlaceholder(filter, label, false)).toBe(wide);
    expect(searchPlaceholder(filter, label, true)).toBe(narrow);
  });
});

describe('displayedSessions', () => {
  const now = Date.parse('2025-04-10T12:00:00Z');
  const sessions: SessionRow[] = [
    { id: 'new', createdAt: '2025-04-09T00:00:00Z' },
    { id: 'edge', createdAt: '2025-04-03T12:00:00Z' },
    { id: 'old', createdAt: '2025-04-03T11:59:59Z' },
    { id: 'bad', createdAt: 'yesterday' },
    { id: 'none' },
    { id: 'snake', created_at: '2025-04-08T00:00:00Z' } as SessionRow,
    { id: 'month', createdAt: '2025-03-01T00:00:00Z' },
  ];
  const map = { new: 'f1', old: 'f1', month: 'f2' };
  const ids = (filter: string, period: Parameters<typeof displayedSessions>[2]) =>
    displayedSessions(sessions, filter, period, map, now).map((s) => s.id);

  it.each([
    ['all', 'all', ['new', 'edge', 'old', 'bad', 'none', 'snake', 'month']],
    // Seven days back to the millisecond; a date that cannot be read stays.
    ['all', '7d', ['new', 'edge', 'bad', 'none', 'snake']],
    ['all', '30d', ['new', 'edge', 'old', 'bad', 'none', 'snake']],
    ['all', '90d', ['new', 'edge', 'old', 'bad', 'none', 'snake', 'month']],
    ['unfiled', 'all', ['edge', 'bad', 'none', 'snake']],
    ['unfiled', '7d', ['edge', 'bad', 'none', 'snake']],
    ['f1', 'all', ['new', 'old']],
    ['f1', '7d', ['new']],
    ['f2', '7d', []],
  ] as const)('folder %s, period %s', (filter, period, expected) => expect(ids(filter, period)).toEqual(expected));

  it('all and all is the list itself (no copy to render again)', () => {
    expect(displayedSessions(sessions, 'all', 'all', map, now)).toBe(sessions);
  });
});
