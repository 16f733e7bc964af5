// Folders ("spaces") and which session sits in which folder, per account.
import { create } from 'zustand';
import { listFolders, listFolderSessions } from '../api/operations';
import { readStorage, removeStorage } from '../lib/storage';
import { clock } from '../lib/clock';

export interface MeetingSpace {
  id: string;
  name: string;
  folderId: string;
  createdAt: string;
  updatedAt: string;
  origin: 'server' | 'phantom';
}

const CACHE_PREFIX = 'tessaran-meeting-spaces-v2';
const cacheKey = (accountId: string | null) => `${CACHE_PREFIX}:${accountId ?? 'anon'}`;

interface FolderCache {
  sessionToSpace: Record<string, string>;
  recentSpaceIds: string[];
  selectedDirectoryFilter: string;
  spaceNameFallback: Record<string, string>;
}

const isMap = (v: unknown): v is Record<string, string> => v !== null && typeof v === 'object' && !Array.isArray(v);

export function readFolderCache(accountId: string | null): FolderCache {
  const d: FolderCache = { sessionToSpace: {}, recentSpaceIds: [], selectedDirectoryFilter: 'all', spaceNameFallback: {} };
  const raw = readStorage(cacheKey(accountId));
  if (raw === null) return d;
  let v: Record<string, unknown>;
  try {
    v = JSON.parse(raw);
  } catch {
    return d;
  }
  if (!isMap(v)) return d;
  if (typeof v.schemaVersion === 'number' && v.schemaVersion > 1) return d;
  return {
    sessionToSpace: isMap(v.sessionToSpace) ? v.sessionToSpace : d.sessionToSpace,
    recentSpaceIds: Array.isArray(v.recentSpaceIds) ? (v.recentSpaceIds as string[]) : d.recentSpaceIds,
    selectedDirectoryFilter:
      typeof v.selectedDirectoryFilter === 'string' && v.selectedDirectoryFilter.trim() !== '' ? v.selectedDirectoryFilter : 'all',
    spaceNameFallback: isMap(v.spaceNameFallback) ? v.spaceNameFallback : d.spaceNameFallback,
  };
}

export function normalizeFolderName(name: string): string {
  return name.replace(/\s+/g, ' ').trim();
}

// A value under the bare key predates per-account caches.
removeStorage(CACHE_PREFIX);

let currentAccount: string | null = null;

interface MeetingSpaceState extends FolderCache {
  spaces: MeetingSpace[];
  pendingSessionId: string | null;
  isLibraryLoading: boolean;
  libraryError: string | null;
  organizationChecked: Record<string, true>;
  setCurrentAccount: (accountId: string | null) => void;
  syncLibrary: () => Promise<void>;
  setSelectedDirectoryFilter: (value: string | null | undefined) => void;
  getSpaceById: (id: string) => MeetingSpace | undefined;
  getSessionSpaceId: (sessionId: string) => string | undefined;
  getSelectedOrganization: () => { folderId: string | null } | null;
  queuePendingSession: (id: string) => void;
  clearPendingSession: () => void;
}

export const meetingSpaceStore = create<MeetingSpaceState>((set, get) => {
  const writeCache = () => {
    const s = get();
    try {
      window.localStorage.setItem(
        cacheKey(currentAccount),
        JSON.stringify({
          schemaVersion: 1,
          sessionToSpace: s.sessionToSpace,
          recentSpaceIds: s.recentSpaceIds,
          selectedDirectoryFilter: s.selectedDirectoryFilter,
          spaceNameFallback: s.spaceNameFallback,
        }),
      );
    } catch {
      /* ignored */
    }
  };
  return {
    ...readFolderCache(null),
    spaces: [],
    pendingSessionId: null,
    isLibraryLoading: false,
    libraryError: null,
    organizationChecked: {},
    setCurrentAccount: (accountId) => {
      if (accountId === currentAccount) return;
      currentAccount = accountId;
      set({ ...readFolderCache(accountId), spaces: [], organizationChecked: {}, libraryError: null });
    },
    syncLibrary: async () => {
      set({ isLibraryLoading: true, libraryError: null });
      try {
        const folders = await listFolders();
        console.info(
          '[MeetingSpace] syncLibrary: /folders returned',
          folders.length,
          'folders →',
          folders.map((f) => `${String(f.id)}:${String(f.name)}`),
        );
        const lists = await Promise.all(folders.map((f) => listFolderSessions(String(f.id), 100).catch(() => [])));
        const now = clock.date().toISOString();
        const server: MeetingSpace[] = folders.map((f) => ({
          id: String(f.id),
          name: String(f.name ?? ''),
          folderId: String(f.id),
          createdAt: typeof f.createdAt === 'string' ? f.createdAt : now,
          updatedAt: typeof f.updatedAt === 'string' ? f.updatedAt : now,
          origin: 'server',
        }));
        const fallback = { ...get().spaceNameFallback };
        for (const sp of server) fallback[sp.id] = normalizeFolderName(sp.name);
        const serverIds = new Set(server.map((s) => s.id));
        const phantoms: MeetingSpace[] = [];
        for (const spaceId of new Set(Object.values(get().sessionToSpace))) {
          if (serverIds.has(spaceId) || !fallback[spaceId]) continue;
          phantoms.push({ id: spaceId, name: fallback[spaceId], folderId: spaceId, createdAt: now, updatedAt: now, origin: 'phantom' });
        }
        const spaces = [...server, ...phantoms].sort((a, b) =>
          a.updatedAt === b.updatedAt ? a.name.localeCompare(b.name, 'ja') : a.updatedAt < b.updatedAt ? 1 : -1,
        );
        const exists = new Set(spaces.map((s) => s.id));
        const sessionToSpace: Record<string, string> = {};
        for (const [sid, spid] of Object.entries(get().sessionToSpace)) if (exists.has(spid)) sessionToSpace[sid] = spid;
        const organizationChecked = { ...get().organizationChecked };
        folders.forEach((f, i) => {
          for (const s of lists[i]) {
            sessionToSpace[String(s.id)] = String(f.id);
            organizationChecked[String(s.id)] = true;
          }
        });
        const filter = get().selectedDirectoryFilter;
        const selectedDirectoryFilter = filter === 'all' || filter === 'unfiled' || exists.has(filter) ? filter : 'all';
        set({ spaces, spaceNameFallback: fallback, sessionToSpace, organizationChecked, selectedDirectoryFilter });
        writeCache();
        set({ isLibraryLoading: false });
      } catch (e) {
        set({ isLibraryLoading: false, libraryError: e instanceof Error ? e.message : String(e) });
      }
    },
    setSelectedDirectoryFilter: (value) => {
      set({ selectedDirectoryFilter: value && value.trim() !== '' ? value : 'all' });
      writeCache();
    },
    getSpaceById: (id) => get().spaces.find((s) => s.id === id),
    getSessionSpaceId: (sessionId) => get().sessionToSpace[sessionId],
    getSelectedOrganization: () => {
      const f = get().selectedDirectoryFilter;
      if (f === 'all' || f === 'unfiled') return { folderId: null };
      const sp = get().spaces.find((s) => s.id === f);
      return sp ? { folderId: sp.folderId } : null;
    },
    queuePendingSession: (id) => set({ pendingSessionId: id }),
    clearPendingSession: () => set({ pendingSessionId: null }),
  };
});
