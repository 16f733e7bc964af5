// The rules of the folder store: its cache format, folder names, the merge of the
// server's folder lists into the library, and the texts of failed folder actions.
import { errorMessage, errorStatus } from '../api/errors';
import type { FolderRecord, SessionRecord } from '../api/records';

/** A folder ("space"); `origin` "phantom" when it is known only from a cached name. */
export interface MeetingSpace {
  id: string;
  name: string;
  folderId: string;
  createdAt: string;
  updatedAt: string;
  origin: 'server' | 'phantom';
}

/** What the folder store keeps per account in local storage. */
export interface FolderCache {
  sessionToSpace: Record<string, string>;
  recentSpaceIds: string[];
  /** "all", "unfiled" or a space id. */
  selectedDirectoryFilter: string;
  spaceNameFallback: Record<string, string>;
}

export const FOLDER_CACHE_PREFIX = 'tessaran-meeting-spaces-v2';
export const FOLDER_CACHE_SCHEMA = 1;
export const RECENT_SPACES_LIMIT = 12;

export const folderCacheKey = (accountId: string | null) => `${FOLDER_CACHE_PREFIX}:${accountId ?? 'anon'}`;

export const defaultFolderCache = (): FolderCache => ({
  sessionToSpace: {},
  recentSpaceIds: [],
  selectedDirectoryFilter: 'all',
  spaceNameFallback: {},
});

const isMap = (v: unknown): v is Record<string, string> => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * A stored value as the store reads it: unreadable, or written by a newer schema,
 * gives the defaults; each field of the wrong kind takes its default.
 */
export function parseFolderCache(raw: string | null): FolderCache {
  const d = defaultFolderCache();
  if (raw === null) return d;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return d;
  }
  if (!isMap(v)) return d;
  const o = v as Record<string, unknown>;
  if (typeof o.schemaVersion === 'number' && o.schemaVersion > FOLDER_CACHE_SCHEMA) return d;
  return {
    sessionToSpace: isMap(o.sessionToSpace) ? o.sessionToSpace : d.sessionToSpace,
    recentSpaceIds: Array.isArray(o.recentSpaceIds) ? (o.recentSpaceIds as string[]) : d.recentSpaceIds,
    selectedDirectoryFilter:
      typeof o.selectedDirectoryFilter === 'string' && o.selectedDirectoryFilter.trim() !== '' ? o.selectedDirectoryFilter : 'all',
    spaceNameFallback: isMap(o.spaceNameFallback) ? o.spaceNameFallback : d.spaceNameFallback,
  };
}

export function serializeFolderCache(c: FolderCache): string {
  return JSON.stringify({
    schemaVersion: FOLDER_CACHE_SCHEMA,
    sessionToSpace: c.sessionToSpace,
    recentSpaceIds: c.recentSpaceIds,
    selectedDirectoryFilter: c.selectedDirectoryFilter,
    spaceNameFallback: c.spaceNameFallback,
  });
}

/** Every run of white space becomes one blank; the ends are trimmed. */
export function normalizeFolderName(name: string | null | undefined): string {
  return (name ?? '').replace(/\s+/g, ' ').trim();
}

/** The space whose name equals `name` after normalising, ignoring case (other than `exceptId`). */
export function findSpaceNamed(spaces: MeetingSpace[], name: string, exceptId?: string): MeetingSpace | undefined {
  const key = normalizeFolderName(name).toLowerCase();
  return spaces.find((s) => s.id !== exceptId && normalizeFolderName(s.name).toLowerCase() === key);
}

/** `id` first, without repeats, at most twelve. */
export function pushRecent(recent: string[], id: string): string[] {
  return [id, ...recent.filter((x) => x !== id)].slice(0, RECENT_SPACES_LIMIT);
}

const collator = new Intl.Collator('ja');

/** Newest `updatedAt` first, compared as text; ties by name in Japanese collation. */
export function sortSpaces(spaces: MeetingSpace[]): MeetingSpace[] {
  return [...spaces].sort((a, b) =>
    a.updatedAt === b.updatedAt ? collator.compare(a.name, b.name) : a.updatedAt < b.updatedAt ? 1 : -1,
  );
}

/** The directory filter, kept when it names something that exists, else "all". */
export function keptFilter(filter: string, spaces: MeetingSpace[]): string {
  return filter === 'all' || filter === 'unfiled' || spaces.some((s) => s.id === filter) ? filter : 'all';
}

export interface LibraryState extends FolderCache {
  spaces: MeetingSpace[];
  organizationChecked: Record<string, true>;
}

/**
 * The library after a sync: one server space per folder, phantom spaces for mapped
 * folders that only a cached name still knows, mappings to vanished spaces pruned and
 * overlaid by the folders' session lists (`lists[i]` belongs to `folders[i]`).
 */
export function mergeLibrary(
  prev: Omit<LibraryState, 'spaces'>,
  folders: FolderRecord[],
  lists: SessionRecord[][],
  nowIso: string,
): LibraryState {
  const server: MeetingSpace[] = folders.map((f) => ({
    id: f.id,
    name: String(f.name ?? ''),
    folderId: f.id,
    createdAt: typeof f.createdAt === 'string' ? f.createdAt : nowIso,
    updatedAt: typeof f.updatedAt === 'string' ? f.updatedAt : nowIso,
    origin: 'server',
  }));
  const spaceNameFallback = { ...prev.spaceNameFallback };
  for (const sp of server) spaceNameFallback[sp.id] = normalizeFolderName(sp.name);
  const serverIds = new Set(server.map((s) => s.id));
  const phantoms: MeetingSpace[] = [];
  for (const spaceId of new Set(Object.values(prev.sessionToSpace))) {
    const name = spaceNameFallback[spaceId];
    if (serverIds.has(spaceId) || !name) continue;
    phantoms.push({ id: spaceId, name, folderId: spaceId, createdAt: nowIso, updatedAt: nowIso, origin: 'phantom' });
  }
  const spaces = sortSpaces([...server, ...phantoms]);
  const exists = new Set(spaces.map((s) => s.id));
  const sessionToSpace: Record<string, string> = {};
  for (const [sid, spid] of Object.entries(prev.sessionToSpace)) if (exists.has(spid)) sessionToSpace[sid] = spid;
  const organizationChecked = { ...prev.organizationChecked };
  folders.forEach((f, i) => {
    for (const s of lists[i] ?? []) {
      sessionToSpace[s.id] = f.id;
      organizationChecked[s.id] = true;
    }
  });
  return {
    spaces,
    spaceNameFallback,
    sessionToSpace,
    organizationChecked,
    recentSpaceIds: prev.recentSpaceIds,
    selectedDirectoryFilter: keptFilter(prev.selectedDirectoryFilter, spaces),
  };
}

/** The choices of the save-to-folder dialog: real folders, recently used first, each group in store order. */
export function folderChoices(spaces: MeetingSpace[], recentSpaceIds: string[]): MeetingSpace[] {
  const real = spaces.filter((s) => s.origin !== 'phantom');
  const recent = new Set(recentSpaceIds);
  return [...real.filter((s) => recent.has(s.id)), ...real.filter((s) => !recent.has(s.id))];
}

// Texts of failed folder actions, from the failed request's status and body.

const dataOf = (e: unknown): unknown => (e as { response?: { data?: unknown } } | undefined)?.response?.data;

/** The failure's body: a text unchanged, anything else as the start of its JSON. */
function detailOf(e: unknown): string | undefined {
  const d = dataOf(e);
  if (d === undefined || d === null) return undefined;
  if (typeof d === 'string') return d;
  try {
    return JSON.stringify(d).slice(0, 200);
  } catch {
    return undefined;
  }
}

export function createFolderFailureText(e: unknown, apiBaseUrl?: string | null): string {
  const status = errorStatus(e);
  if (status === 404) {
    const base = apiBaseUrl ? ` base=${apiBaseUrl}` : '';
    return `POST /folders が 404 を返しました。このビルドが接続しているサーバーに /folders ルートがデプロイされていない可能性が高いです。iOS と Desktop の API base URL が一致しているか（設定 → アカウント識別子）をご確認ください。詳細: ${detailOf(e) ?? '(no body)'}${base}`;
  }
  if (status === 401 || status === 403) return 'フォルダを作成する権限がありません。再ログインしてお試しください。';
  return `フォルダ作成に失敗しました（${errorMessage(e)}）`;
}

export function assignFailureText(e: unknown): string {
  const status = errorStatus(e);
  const detail = detailOf(e) ?? '';
  if (status === 403) return 'このセッションを移動する権限がありません。';
  if (status === 404) return `セッションまたはフォルダが見つかりませんでした（404）。${detail ? ` ${detail}` : ''}`;
  if (status === 409) return 'フォルダ移動の競合が発生しました（409）。再読み込みしてお試しください。';
  if (status !== undefined && status >= 500) {
    return `サーバー側でエラーが発生しました（${status}）。しばらくしてから再度お試しください。${detail ? ` 詳細: ${detail}` : ''}`;
  }
  return `フォルダ移動に失敗しました（${errorMessage(e)}）`;
}

export function unassignFailureText(e: unknown): string {
  if (errorStatus(e) === 403) return 'このセッションを未分類に戻す権限がありません。';
  return `未分類に戻すのに失敗しました（${errorMessage(e)}）`;
}

export function renameFailureText(e: unknown): string {
  const status = errorStatus(e);
  if (status === 404) return 'フォルダが見つかりませんでした。他の端末で削除された可能性があります。';
  if (status === 401 || status === 403) return 'フォルダを変更する権限がありません。';
  return `名前の変更に失敗しました（${errorMessage(e)}）`;
}

/** A folder deletion that failed because the folder is gone already. */
export function isFolderAlreadyGone(e: unknown): boolean {
  const m = errorMessage(e);
  return /\b404\b/.test(m) || /not found/i.test(m);
}
