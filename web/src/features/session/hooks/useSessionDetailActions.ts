// What the detail pane's header and dialogs do: tags, the folder, notes, deleting
// the session (owners) and leaving it (members).
import { useCallback, useEffect, useRef, useState } from 'react';
import { leaveSession, updateNotes, updateTags } from '../../../api/operations';
import type { SessionRow } from '../../../api/records';
import { canManageSession, normalizeSession } from '../../../lib/sessionRow';
import { useAuthStore } from '../../../stores/authStore';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { deleteSessionEverywhere, useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { addTag as withTag, removeTag as withoutTag } from '../lib/detail';
import { dropMemoDraft, keepMemoDraft, memoView, openMemo, settleMemoDraft, type MemoView } from '../stores/memoDrafts';

export const NO_USER_TEXT = 'ユーザー情報が取得できませんでした。再ログインしてください。';
export const CHOOSE_MEMO_TEXT = '保存済みのメモと下書きのどちらを残すか選んでください';

interface Deps {
  sessionId: string;
  session: SessionRow | null;
  setSession: (s: SessionRow) => void;
  reload: () => Promise<void>;
  /** The detail's toast. */
  showError: (failure: unknown, what?: string) => void;
}

const closePane = () => useUIStore.getState().clearSelectedSession();

/** The id the backend knows the signed-in user by: the identity service's user id. */
export function signedInUserId(): string | null {
  const id = useAuthStore.getState().user?.localId;
  return typeof id === 'string' && id !== '' ? id : null;
}

export function useSessionDetailActions({ sessionId, session, setSession, reload, showError }: Deps) {
  const [tags, setTags] = useState<string[]>([]);
  const [memo, setMemo] = useState<MemoView>(() => memoView(null, ''));
  const [isSavingNotes, setIsSavingNotes] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [isDeleting, setIsDeleting] = useState(false);
  const [leaveOpen, setLeaveOpen] = useState(false);
  const [isLeaving, setIsLeaving] = useState(false);

  const sessionNotes = session?.notes ?? '';
  const sessionTags = session?.tags;
  // Only those who may manage the session write its memo; the others read the saved notes.
  const writer = session !== null && canManageSession(session);
  // The text typed and not saved yet is shown over the notes it was typed over; notes
  // saved since are shown beside it until the user chooses.
  useEffect(() => {
    setMemo(writer ? openMemo(sessionId, sessionNotes) : memoView(null, sessionNotes));
  }, [sessionId, sessionNotes, writer]);
  const setNotes = useCallback(
    (text: string) => {
      if (!writer) return;
      const draft = { text, base: memo.base };
      keepMemoDraft(sessionId, draft, sessionNotes);
      setMemo(memoView(draft, sessionNotes));
    },
    [sessionId, sessionNotes, writer, memo.base],
  );
  /** Keeps the draft over the notes saved since, or drops it for them. */
  const chooseMemo = useCallback(
    (keep: 'draft' | 'saved') => {
      if (keep === 'saved') {
        dropMemoDraft(sessionId);
        setMemo(memoView(null, sessionNotes));
        return;
      }
      const draft = { text: memo.text, base: sessionNotes };
      keepMemoDraft(sessionId, draft, sessionNotes);
      setMemo(memoView(draft, sessionNotes));
    },
    [sessionId, sessionNotes, memo.text],
  );
  useEffect(() => {
    setTags(Array.isArray(sessionTags) ? sessionTags : []);
  }, [sessionId, sessionTags]);

  // Tag edits go to the backend one at a time, each on top of the list the user asked
  // for last (not the one the previous reply has left): a quick second edit keeps the first.
  const wanted = useRef<string[] | null>(null);
  const sending = useRef(false);
  const current = useRef(tags);
  current.current = tags;
  const sendTags = useCallback(async () => {
    sending.current = true;
    try {
      while (wanted.current) {
        const next = wanted.current;
        try {
          const reply = await updateTags(sessionId, next);
          const row = normalizeSession({ ...reply, id: reply?.id ?? sessionId });
          setSession(row);
          if (wanted.current !== next) continue;
          wanted.current = null;
          setTags(Array.isArray(row.tags) ? row.tags : next);
        } catch (e) {
          showError(e, 'タグを保存できませんでした');
          // An edit made while this one was on its way is still wanted: it goes next.
          if (wanted.current === next) wanted.current = null;
        }
      }
    } finally {
      sending.current = false;
    }
  }, [sessionId, setSession, showError]);
  const editTags = useCallback(
    (edit: (tags: string[]) => string[]) => {
      const base = wanted.current ?? current.current;
      const next = edit(base);
      if (next.length === base.length && next.every((t, i) => t === base[i])) return;
      wanted.current = next;
      if (!sending.current) void sendTags();
    },
    [sendTags],
  );

  const addTag = useCallback((text: string) => editTags((t) => withTag(t, text)), [editTags]);
  const removeTag = useCallback((tag: string) => editTags((t) => withoutTag(t, tag)), [editTags]);

  const notes = memo.text;
  const saveNotes = useCallback(async () => {
    if (!writer) return;
    if (memo.newerSaved !== null) {
      showError(CHOOSE_MEMO_TEXT);
      return;
    }
    setIsSavingNotes(true);
    try {
      const reply = await updateNotes(sessionId, notes);
      const row = normalizeSession({ ...reply, id: reply?.id ?? sessionId });
      settleMemoDraft(sessionId, notes, row.notes ?? notes);
      setSession(row);
    } catch (e) {
      showError(e, 'メモを保存できませんでした');
    } finally {
      setIsSavingNotes(false);
    }
  }, [sessionId, notes, writer, memo.newerSaved, setSession, showError]);

  const folders = meetingSpaceStore;
  const moveToFolder = useCallback(
    async (spaceId: string) => {
      try {
        await folders.getState().assignSessionToSpace(sessionId, spaceId);
        folders.getState().setSelectedDirectoryFilter(spaceId);
        void reload();
      } catch (e) {
        showError(e, 'フォルダに移動できませんでした');
      }
    },
    [folders, sessionId, reload, showError],
  );
  const moveToUnfiled = useCallback(async () => {
    try {
      await folders.getState().unassignSessionFromSpace(sessionId);
      folders.getState().setSelectedDirectoryFilter('unfiled');
    } catch (e) {
      showError(e, '未分類に戻せませんでした');
    }
  }, [folders, sessionId, showError]);
  const moveToNewFolder = useCallback(
    async (name: string) => {
      try {
        const space = await folders.getState().assignSessionToNewSpace(sessionId, name.trim());
        folders.getState().setSelectedDirectoryFilter(space.id);
      } catch (e) {
        showError(e, 'フォルダに移動できませんでした');
      }
    },
    [folders, sessionId, showError],
  );

  const confirmDelete = useCallback(async () => {
    setIsDeleting(true);
    try {
      await deleteSessionEverywhere(sessionId);
    } catch (e) {
      showError(e, 'セッションを削除できませんでした');
    } finally {
      setIsDeleting(false);
      setDeleteOpen(false);
    }
  }, [sessionId, showError]);

  const confirmLeave = useCallback(async () => {
    const userId = signedInUserId();
    if (!userId) {
      showError(NO_USER_TEXT);
      setLeaveOpen(false);
      return;
    }
    setIsLeaving(true);
    try {
      console.info('[leaveSessionShare]', { sessionId, userId, ownerId: session?.ownerUserId ?? null });
      await leaveSession(sessionId, userId);
      useSessionStore.getState().removeSessionFromList(sessionId);
      closePane();
    } catch (e) {
      showError(e, 'セッションから離れられませんでした');
    } finally {
      setIsLeaving(false);
      setLeaveOpen(false);
    }
  }, [sessionId, session?.ownerUserId, showError]);

  return {
    tags, addTag, removeTag,
    notes, memo, setNotes, chooseMemo, saveNotes, isSavingNotes,
    moveToFolder, moveToUnfiled, moveToNewFolder,
    deleteOpen, setDeleteOpen, isDeleting, confirmDelete,
    leaveOpen, setLeaveOpen, isLeaving, confirmLeave,
  };
}

export type SessionDetailActions = ReturnType<typeof useSessionDetailActions>;
