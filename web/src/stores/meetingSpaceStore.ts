// Folders ("spaces") and which session sits in which folder, per account.
import { create } from 'zustand';
import {
  createFolder,
  deleteFolder,
  getSession,
  getSessionOrganization,
  listFolders,
  listFolderSessions,
  updateFolder,
  updateSessionOrganization,
} from '../api/operations';
import { errorStatus, isDropped, isFolderGone, isSessionGone } from '../api/errors';
import { fetchRead } from '../api/query';
import type { SessionRecord } from '../api/records';
import { invoke } from '../bridge';
import { clock } from '../lib/clock';
import { normalizeSession } from '../lib/sessionRow';
import { readStorage, removeStorage } from '../lib/storage';
import {
  FOLDER_CACHE_PREFIX,
  assignFailureText,
  createFolderFailureText,
  findSpaceNamed,
  folderCacheKey,
  isFolderAlreadyGone,
  mergeLibrary,
  normalizeFolderName,
  parseFolderCache,
  pushRecent,
  renameFailureText,
  serializeFolderCache,
  unassignFailureText,
  type FolderCache,
  type MeetingSpace,
} from '../lib/meetingSpaces';
import { useSessionStore } from './sessionStore';

export type { MeetingSpace } from '../lib/meetingSpaces';

// A value under the bare key predates per-account caches.
removeStorage(FOLDER_CACHE_PREFIX);

const readFolderCache = (accountId: string | null): FolderCache => parseFolderCache(readStorage(folderCacheKey(accountId)));

// In memory per account: sessions that answered 404 or 403 (never fetched again),
// session fetches and folder lookups in flight. An account switch starts a new epoch:
// replies of requests made for the previous account are dropped.
let currentAccount: string | null = null;
let epoch = 0;
let unavailableSessions = new Set<string>();
let sessionFetches = new Set<string>();
let organizationLookups = new Set<string>();

export interface MeetingSpaceState extends FolderCache {
  spaces: MeetingSpace[];
  /** The session whose folder question shows; the next recordings' wait in `queuedSessionIds`, oldest first. */
  pendingSessionId: string | null;
  queuedSessionIds: string[];
  isLibraryLoading: boolean;
  /**
   * The failure of the last read of the folders (/folders, a folder's sessions, a
   * session's folder), null when they were read; what was read before stays.
   */
  libraryError: unknown;
  organizationChecked: Record<string, true>;
  setCurrentAccount: (accountId: string | null) => void;
  recordSpaceNameFallback: (folderId: string | null | undefined, name: string | null | undefined) => void;
  /**
   * Reads the folder list. Rejects (after setting `libraryError`) when it cannot be read.
   * `fresh` (after a sign-in): the list is the backend's alone; a folder only the cache
   * still maps sessions to is not kept.
   */
  syncLibrary: (options?: { fresh?: boolean }) => Promise<void>;
  /** Reads the folders again after a failure: the list, the selected folder's sessions, the listed sessions' folders. */
  retryLibrary: () => Promise<void>;
  /** Drops a space that is gone (deleted here or elsewhere): its mappings, recents and filter. */
  forgetSpace: (spaceId: string) => void;
  syncSessionOrganizations: (sessionIds: Array<string | null | undefined>, options?: { force?: boolean }) => Promise<void>;
  ensureFolderSessionsLoaded: (spaceId: string) => Promise<void>;
  createSpace: (name: string) => Promise<MeetingSpace>;
  assignSessionToSpace: (sessionId: string, spaceId: string) => Promise<void>;
  unassignSessionFromSpace: (sessionId: string) => Promise<void>;
  assignSessionToNewSpace: (sessionId: string, name: string) => Promise<MeetingSpace>;
  renameSpace: (spaceId: string, name: string) => Promise<void>;
  deleteSpace: (spaceId: string) => Promise<void>;
  setSelectedDirectoryFilter: (value: string | null | undefined) => void;
  getSpaceById: (id: string) => MeetingSpace | undefined;
  getSessionSpaceId: (sessionId: string) => string | undefined;
  /** {folderId: null} for "all" and "unfiled", the selected folder, or null when it is not among the spaces. */
  getSelectedOrganization: () => { folderId: string | null } | null;
  /** Asks the folder question for `id`, after the ones already asked or waiting; never replaces one. */
  queuePendingSession: (id: string) => void;
  /** The question for `id` is answered: the next waiting one shows. */
  clearPendingSession: (id: string) => void;
}

type Questions = Pick<MeetingSpaceState, 'pendingSessionId' | 'queuedSessionIds'>;

/** The folder questions without the one for `id`: when it was showing, the next waiting one shows. */
function withoutQuestion(s: Questions, id: string): Questions {
  const queued = s.queuedSessionIds.filter((q) => q !== id);
  if (s.pendingSessionId !== id) return { pendingSessionId: s.pendingSessionId, queuedSessionIds: queued };
  return { pendingSessionId: queued[0] ?? null, queuedSessionIds: queued.slice(1) };
}

export const meetingSpaceStore = create<MeetingSpaceState>((set, get) => {
  const writeCache = () => {
    try {
      window.localStorage.setItem(folderCacheKey(currentAccount), serializeFolderCache(get()));
    } catch {
      /* ignored */
    }
  };

  const afterFolderChange = (sessionId: string, folderId: string | null, folderName: string | null) => {
    try {
      const sessions = useSessionStore.getState();
      const row = sessions.sessions.find((s) => s.id === sessionId);
      if (row) sessions.updateSessionInList({ ...row, folderId, folderName });
    } catch (e) {
      console.warn('[meetingSpaceStore] applyFolderChangeToSessionStore failed:', e);
    }
  };

  const fetchMissingSessions = async (ids: string[], my: number) => {
    const have = new Set(useSessionStore.getState().sessions.map((s) => s.id));
    const unavailable = unavailableSessions;
    const inFlight = sessionFetches;
    const todo = [...new Set(ids)].filter((id) => !have.has(id) && !unavailable.has(id) && !inFlight.has(id));
    for (const id of todo) inFlight.add(id);
    const fetched = await Promise.all(
      todo.map(async (id): Promise<SessionRecord | null> => {
        try {
          return await fetchRead(['sessions', id], () => getSession(id));
        } catch (e) {
          const status = errorStatus(e);
          if (status === 404 || status === 403) unavailable.add(id);
          return null;
        } finally {
          inFlight.delete(id);
        }
      }),
    );
    if (my !== epoch) return;
    const rows = fetched.filter((s): s is SessionRecord => s !== null && typeof s === 'object').map(normalizeSession);
    if (rows.length > 0) useSessionStore.getState().appendSessions(rows);
  };

  return {
    ...readFolderCache(null),
    spaces: [],
    pendingSessionId: null,
    queuedSessionIds: [],
    isLibraryLoading: false,
    libraryError: null,
    organizationChecked: {},

    setCurrentAccount: (accountId) => {
      if (accountId === currentAccount) return;
      currentAccount = accountId;
      epoch += 1;
      unavailableSessions = new Set();
      sessionFetches = new Set();
      organizationLookups = new Set();
      // A folder question is the account's that recorded: the next one would be offered its own folders for it.
      set({ ...readFolderCache(accountId), spaces: [], organizationChecked: {}, libraryError: null, isLibraryLoading: false, pendingSessionId: null, queuedSessionIds: [] });
    },

    recordSpaceNameFallback: (folderId, name) => {
      const normalized = normalizeFolderName(name);
      if (!folderId || !normalized || get().spaceNameFallback[folderId] === normalized) return;
      set((s) => ({ spaceNameFallback: { ...s.spaceNameFallback, [folderId]: normalized } }));
      writeCache();
    },

    syncLibrary: async (options = {}) => {
      const my = epoch;
      set({ isLibraryLoading: true, libraryError: null });
      try {
        const folders = (await fetchRead(['folders'], listFolders)).filter((f) => typeof f.id === 'string' && f.id !== '');
        console.info(
          '[MeetingSpace] syncLibrary: /folders returned',
          folders.length,
          'folders →',
          folders.map((f) => `${f.id}:${String(f.name ?? '')}`),
        );
        // A folder whose sessions cannot be read fails the read: its sessions are not taken for none.
        const lists = await Promise.all(folders.map((f) => fetchRead(['folders', f.id, 'sessions'], () => listFolderSessions(f.id, 100))));
        if (my !== epoch) return;
        const prev = get();
        const listed = new Set(folders.map((f) => f.id));
        const sessionToSpace = options.fresh ? Object.fromEntries(Object.entries(prev.sessionToSpace).filter(([, sp]) => listed.has(sp))) : prev.sessionToSpace;
        set(mergeLibrary({ ...prev, sessionToSpace }, folders, lists, clock.date().toISOString()));
        writeCache();
        set({ isLibraryLoading: false });
      } catch (e) {
        if (my === epoch) set({ isLibraryLoading: false, ...(isDropped(e) ? {} : { libraryError: e }) });
        throw e;
      }
    },

    syncSessionOrganizations: async (sessionIds, options = {}) => {
      const checked = get().organizationChecked;
      // A lookup still running for an id answers for this call too.
      const inFlight = organizationLookups;
      const ids = [...new Set(sessionIds.filter((id): id is string => typeof id === 'string' && id !== ''))].filter(
        (id) => (options.force || !checked[id]) && !inFlight.has(id),
      );
      if (ids.length === 0) return;
      const my = epoch;
      for (const id of ids) inFlight.add(id);
      let failure: unknown = null;
      // Sessions the backend no longer has: the page only remembered them.
      const gone: string[] = [];
      const replies = await Promise.all(
        ids.map((id) =>
          fetchRead(['sessions', id, 'organization'], () => getSessionOrganization(id)).then(
            (org) => ({ id, org }),
            (e) => {
              if (isSessionGone(e)) {
                console.info('[MeetingSpace] session gone from the backend, forgotten:', id);
                gone.push(id);
                return null;
              }
              console.warn('[MeetingSpace] org fetch failed for', id, e);
              if (!isDropped(e)) failure ??= e;
              return null;
            },
          ),
        ),
      );
      for (const id of ids) inFlight.delete(id);
      if (my !== epoch) return;
      const s = get();
      const sessionToSpace = { ...s.sessionToSpace };
      const spaceNameFallback = { ...s.spaceNameFallback };
      const organizationChecked = { ...s.organizationChecked };
      const known = new Set(s.spaces.map((sp) => sp.id));
      let stale = false;
      for (const id of gone) {
        unavailableSessions.add(id);
        delete sessionToSpace[id];
        organizationChecked[id] = true;
      }
      for (const reply of replies) {
        if (reply === null) continue;
        const { id, org } = reply;
        organizationChecked[id] = true;
        const folderId = org?.folderId;
        if (typeof folderId !== 'string' || folderId === '') {
          delete sessionToSpace[id];
          continue;
        }
        sessionToSpace[id] = folderId;
        const name = typeof org?.folderName === 'string' ? normalizeFolderName(org.folderName) : '';
        if (name) spaceNameFallback[folderId] = name;
        if (!known.has(folderId)) stale = true;
      }
      set({ sessionToSpace, spaceNameFallback, organizationChecked });
      writeCache();
      const listed = new Set(useSessionStore.getState().sessions.map((r) => r.id));
      const forgotten = gone.filter((id) => listed.has(id));
      if (forgotten.length > 0) useSessionStore.getState().removeSessionsFromList(forgotten);
      if (stale) await get().syncLibrary().catch(() => undefined);
      // A session whose folder could not be read keeps what was known of it and is asked again later.
      if (failure !== null && my === epoch) set({ libraryError: failure });
    },

    ensureFolderSessionsLoaded: async (spaceId) => {
      const my = epoch;
      try {
        const list = await fetchRead(['folders', spaceId, 'sessions'], () => listFolderSessions(spaceId, 100));
        if (my !== epoch || list.length === 0) return;
        set((s) => {
          const sessionToSpace = { ...s.sessionToSpace };
          const organizationChecked = { ...s.organizationChecked };
          for (const row of list) {
            sessionToSpace[row.id] = spaceId;
            organizationChecked[row.id] = true;
          }
          return { sessionToSpace, organizationChecked };
        });
        writeCache();
        await fetchMissingSessions(
          list.map((r) => r.id),
          my,
        );
      } catch (e) {
        if (my !== epoch) return;
        // A folder known only from the cache that the backend says is gone: forgotten, not failed.
        if (isFolderGone(e) && get().spaces.find((sp) => sp.id === spaceId)?.origin === 'phantom') {
          console.info('[MeetingSpace] remembered folder gone from the backend, forgotten:', spaceId);
          get().forgetSpace(spaceId);
          return;
        }
        console.warn('[MeetingSpace] ensureFolderSessionsLoaded failed:', e);
        if (!isDropped(e)) set({ libraryError: e });
      }
    },

    retryLibrary: async () => {
      await get().syncLibrary().catch(() => undefined);
      if (get().libraryError !== null) return;
      const filter = get().selectedDirectoryFilter;
      if (get().spaces.some((sp) => sp.id === filter)) await get().ensureFolderSessionsLoaded(filter);
      await get().syncSessionOrganizations(useSessionStore.getState().sessions.map((r) => r.id));
    },

    createSpace: async (rawName) => {
      const name = normalizeFolderName(rawName);
      if (!name) throw new Error('フォルダ名を入力してください');
      const same = findSpaceNamed(get().spaces, name);
      if (same) throw new Error(`「${same.name}」と同じ名前のフォルダが既に存在します`);
      let created: { id?: unknown } | null;
      try {
        created = await createFolder({ name });
      } catch (e) {
        console.error('[meetingSpaceStore] createFolder failed:', e);
        const base =
          errorStatus(e) === 404 ? await invoke('get_app_config').then((c) => c?.apiBaseUrl, () => undefined) : undefined;
        throw new Error(createFolderFailureText(e, base));
      }
      await get()
        .syncLibrary()
        .catch(() => undefined);
      const space = get().spaces.find((s) => s.id === created?.id);
      if (!space) throw new Error('フォルダ作成後の同期に失敗しました');
      set((s) => ({ recentSpaceIds: pushRecent(s.recentSpaceIds, space.id) }));
      writeCache();
      return space;
    },

    assignSessionToSpace: async (sessionId, spaceId) => {
      const space = get().spaces.find((s) => s.id === spaceId);
      if (!space) throw new Error('保存先フォルダが見つかりません');
      if (space.origin === 'phantom') {
        throw new Error('このフォルダはサーバ上に存在しません（古いキャッシュ）。一覧を更新して別のフォルダを選んでください。');
      }
      try {
        await updateSessionOrganization(sessionId, { folderId: space.folderId });
      } catch (e) {
        console.error('[meetingSpaceStore] assignSessionToSpace failed:', e);
        throw new Error(assignFailureText(e));
      }
      set((s) => ({
        sessionToSpace: { ...s.sessionToSpace, [sessionId]: space.id },
        recentSpaceIds: pushRecent(s.recentSpaceIds, space.id),
        organizationChecked: { ...s.organizationChecked, [sessionId]: true },
        ...withoutQuestion(s, sessionId),
      }));
      writeCache();
      afterFolderChange(sessionId, space.folderId, space.name);
    },

    unassignSessionFromSpace: async (sessionId) => {
      try {
        await updateSessionOrganization(sessionId, { folderId: null });
      } catch (e) {
        console.error('[meetingSpaceStore] unassignSessionFromSpace failed:', e);
        throw new Error(unassignFailureText(e));
      }
      set((s) => {
        const sessionToSpace = { ...s.sessionToSpace };
        delete sessionToSpace[sessionId];
        return {
          sessionToSpace,
          organizationChecked: { ...s.organizationChecked, [sessionId]: true },
          ...withoutQuestion(s, sessionId),
        };
      });
      writeCache();
      afterFolderChange(sessionId, null, null);
    },

    assignSessionToNewSpace: async (sessionId, name) => {
      const space = await get().createSpace(name);
      await get().assignSessionToSpace(sessionId, space.id);
      return space;
    },

    renameSpace: async (spaceId, rawName) => {
      const name = normalizeFolderName(rawName);
      if (!name) throw new Error('フォルダ名を入力してください');
      const space = get().spaces.find((s) => s.id === spaceId);
      if (!space) throw new Error('対象のフォルダが見つかりません');
      if (space.name === name) return;
      const same = findSpaceNamed(get().spaces, name, spaceId);
      if (same) throw new Error(`「${same.name}」と同じ名前のフォルダが既に存在します`);
      try {
        await updateFolder(space.folderId, { name });
      } catch (e) {
        console.error('[meetingSpaceStore] renameSpace failed:', e);
        throw new Error(renameFailureText(e));
      }
      const updatedAt = clock.date().toISOString();
      set((s) => ({
        spaces: s.spaces.map((x) => (x.id === spaceId ? { ...x, name, updatedAt } : x)),
        spaceNameFallback: { ...s.spaceNameFallback, [space.folderId]: name },
      }));
      writeCache();
    },

    deleteSpace: async (spaceId) => {
      const space = get().spaces.find((s) => s.id === spaceId);
      if (!space) return;
      try {
        await deleteFolder(space.folderId);
      } catch (e) {
        if (!isFolderAlreadyGone(e)) throw e;
        console.warn('[MeetingSpace] deleteFolder 404 — treating as already deleted:', space.folderId);
      }
      get().forgetSpace(spaceId);
    },

    forgetSpace: (spaceId) => {
      set((s) => ({
        spaces: s.spaces.filter((x) => x.id !== spaceId),
        sessionToSpace: Object.fromEntries(Object.entries(s.sessionToSpace).filter(([, sp]) => sp !== spaceId)),
        recentSpaceIds: s.recentSpaceIds.filter((x) => x !== spaceId),
        selectedDirectoryFilter: s.selectedDirectoryFilter === spaceId ? 'all' : s.selectedDirectoryFilter,
      }));
      writeCache();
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
    queuePendingSession: (id) =>
      set((s) => {
        if (s.pendingSessionId === id || s.queuedSessionIds.includes(id)) return {};
        return s.pendingSessionId === null ? { pendingSessionId: id } : { queuedSessionIds: [...s.queuedSessionIds, id] };
      }),
    clearPendingSession: (id) => set((s) => withoutQuestion(s, id)),
  };
});

/**
 * The folder a new session is created in: the selected folder, none for "all" and
 * "unfiled". A selected folder that is not among the loaded spaces (not loaded yet,
 * or deleted on another device) is looked up once more with `syncLibrary`: a folder
 * that is gone has then reset the filter to "all"; one that still cannot be found
 * (the library did not load) leaves the session unfiled rather than fail the start.
 */
export const FOLDER_GONE_TEXT = '選択していたフォルダはサーバーにありませんでした（削除された可能性があります）。このセッションはフォルダなしで保存されます。';

/**
 * Makes a new session in the selected folder (`folderForNewSession`). When the backend
 * says that folder is gone, the session is made without it, the folder is forgotten
 * (the filter returns to "all", so the user is told once) and `notice` says so.
 */
export async function createInSelectedFolder<T>(create: (folderId: string | null) => Promise<T>): Promise<{ created: T; notice: string | null }> {
  const folderId = await folderForNewSession();
  try {
    return { created: await create(folderId), notice: null };
  } catch (e) {
    if (folderId === null || !isFolderGone(e)) throw e;
    console.warn('[MeetingSpace] the selected folder is gone; the session is made without it:', folderId, e);
    const store = meetingSpaceStore.getState();
    const space = store.spaces.find((s) => s.folderId === folderId);
    if (space) store.forgetSpace(space.id);
    void store.syncLibrary().catch(() => undefined);
    return { created: await create(null), notice: FOLDER_GONE_TEXT };
  }
}

export async function folderForNewSession(): Promise<string | null> {
  const store = meetingSpaceStore.getState();
  const org = store.getSelectedOrganization();
  if (org) return org.folderId;
  await store.syncLibrary().catch(() => undefined);
  return meetingSpaceStore.getState().getSelectedOrganization()?.folderId ?? null;
}
