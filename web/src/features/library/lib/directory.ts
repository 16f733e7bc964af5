// The library's folder directory, the displayed list (folder and period filters) and
// the labels that follow the selected directory.
import type { SessionRow } from '../../../api/records';
import type { MeetingSpace } from '../../../lib/meetingSpaces';
import { inFolder, inPeriod, type Period } from '../../../lib/sessionFilters';

export { PERIODS, type Period } from '../../../lib/sessionFilters';

export type DirectoryTone = 'all' | 'folder' | 'unknown' | 'unfiled';

export interface DirectoryItem {
  /** "all", "unfiled" or a folder id. */
  id: string;
  label: string;
  /** Loaded sessions in it. */
  count: number;
  tone: DirectoryTone;
}

/** What the directory reads of the folder store. */
export interface FolderLookup {
  spaces: MeetingSpace[];
  sessionToSpace: Record<string, string>;
  spaceNameFallback: Record<string, string>;
}

export const ALL = 'all';
export const UNFILED = 'unfiled';

export const unknownFolderLabel = (id: string) => `不明なフォルダ (${id.slice(0, 6)})`;

/**
 * "all", one item per folder of the store (in its order), one per folder that loaded
 * sessions are mapped to but the store does not list, then "unfiled".
 */
export function buildDirectoryItems(sessions: SessionRow[], { spaces, sessionToSpace, spaceNameFallback }: FolderLookup): DirectoryItem[] {
  const counts = new Map<string, number>();
  const unknown = new Map<string, string | null>();
  const known = new Set(spaces.map((s) => s.id));
  let unfiled = 0;
  for (const s of sessions) {
    const space = sessionToSpace[s.id];
    if (!space) {
      unfiled += 1;
      continue;
    }
    counts.set(space, (counts.get(space) ?? 0) + 1);
    if (known.has(space)) continue;
    // The name a session of the folder carries (only when the row names this folder).
    const own = s.folderName && (s.folderId == null || s.folderId === space) ? s.folderName : null;
    if (!unknown.has(space)) unknown.set(space, own);
    else if (unknown.get(space) === null && own) unknown.set(space, own);
  }
  return [
    { id: ALL, label: 'すべてのセッション', count: sessions.length, tone: 'all' },
    ...spaces.map((sp): DirectoryItem => ({ id: sp.id, label: sp.name, count: counts.get(sp.id) ?? 0, tone: 'folder' })),
    ...[...unknown].map(([id, name]): DirectoryItem => ({
      id,
      label: name || spaceNameFallback[id] || unknownFolderLabel(id),
      count: counts.get(id) ?? 0,
      tone: 'unknown',
    })),
    { id: UNFILED, label: '未分類', count: unfiled, tone: 'unfiled' },
  ];
}

/** The loaded sessions in store order that the directory filter and the period keep. */
export function displayedSessions(
  sessions: SessionRow[],
  filter: string,
  period: Period,
  sessionToSpace: Record<string, string>,
  now: number,
): SessionRow[] {
  if (filter === ALL && period === 'all') return sessions;
  return sessions.filter((s) => inFolder(s.id, filter, sessionToSpace) && inPeriod(s, period, now));
}

/** The heading of the list: the directory's name, else the unknown item's label, else "フォルダ". */
export function directoryLabel(filter: string, items: DirectoryItem[]): string {
  if (filter === ALL) return 'すべてのセッション';
  if (filter === UNFILED) return '未分類';
  return items.find((i) => i.id === filter)?.label ?? 'フォルダ';
}

/** The label of the narrow layout's folder switcher. */
export function switcherLabel(filter: string, items: DirectoryItem[]): string {
  if (filter === ALL) return 'すべて';
  if (filter === UNFILED) return '未分類';
  return directoryLabel(filter, items);
}

export function searchPlaceholder(filter: string, label: string, narrow: boolean): string {
  if (filter === ALL) return narrow ? '検索...' : 'セッションを検索...';
  return narrow ? `${label}内を検索...` : `「${label}」内を検索...`;
}
