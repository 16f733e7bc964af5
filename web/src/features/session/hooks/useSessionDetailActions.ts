// What the detail pane's header and dialogs do: tags, the folder, notes, deleting
// the session (owners) and leaving it (members).
import { useCallback, useEffect, useState } from 'react';
import { leaveSession, updateNotes, updateTags } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import type { SessionRow } from '../../../api/records';
import { normalizeSession } from '../../../lib/sessionRow';
import { useAuthStore } from '../../../stores/authStore';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { deleteSessionEverywhere, useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { addTag as withTag, removeTag as withoutTag } from '../lib/detail';

export const NO_USER_TEXT = 'ユーザー情報が取得できませんでした。再ログインしてください。';

interface Deps {
  sessionId: string;
  session: SessionRow | null;
  setSession: (s: SessionRow) => void;
  reload: () => Promise<void>;
  /** The detail's toast. */
  showError: (text: string) => void;
}

const closePane = () => useUIStore.getState().clearSelectedSession();

/** The id the backend knows the signed-in user by: the identity service's user id. */
export function signedInUserId(): string | null {
  const id = useAuthStore.getState().user?.localId;
  return typeof id === 'string' && id !== '' ? id : null;
}

export function useSessionDetailActions({ sessionId, session, setSession, reload, showError }: Deps) {
  const [tags, setTags] = useState<string[]>([]);
  const [notes, setNotes] = useState('');
  const [isSavingNotes, setIsSavingNotes] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [isDeleting, setIsDeleting] = useState(false);
  const [leaveOpen, setLeaveOpen] = useState(false);
  const [isLeaving, setIsLeaving] = useState(false);

  const sessionNotes = session?.notes ?? '';
  const sessionTags = session?.tags;
  useEffect(() => {
    setNotes(sessionNotes);
  }, [sessionId, sessionNotes]);
  useEffect(() => {
    setTags(Array.isArray(sessionTags) ? sessionTags : []);
  }, [sessionId, sessionTags]);

  const sendTags = useCallback(
    async (next: string[]) => {
      try {
        const reply = await updateTags(sessionId, next);
        const row = normalizeSession({ ...reply, id: reply?.id ?? sessionId });
        setSession(row);
        setTags(Array.isArray(row.tags) ? row.tags : next);
      } catch (e) {
        showError(errorMessage(e));
      }
    },
    [sessionId, setSession, showError],
  );

  const addTag = useCallback(
    (text: string) => {
      const next = withTag(tags, text);
      if (next.length !== tags.length) void sendTags(next);
    },
    [tags, sendTags],
  );
  const removeTag = useCallback((tag: string) => void sendTags(withoutTag(tags, tag)), [tags, sendTags]);

  const saveNotes = useCallback(async () => {
    setIsSavingNotes(true);
    try {
      const reply = await updateNotes(sessionId, notes);
      setSession(normalizeSession({ ...reply, id: reply?.id ?? sessionId }));
    } catch (e) {
      showError(errorMessage(e));
    } finally {
      setIsSavingNotes(false);
    }
  }, [sessionId, notes, setSession, showError]);

  const folders = meetingSpaceStore;
  const moveToFolder = useCallback(
    async (spaceId: string) => {
      try {
        await folders.getState().assignSessionToSpace(sessionId, spaceId);
        folders.getState().setSelectedDirectoryFilter(spaceId);
        void reload();
      } catch (e) {
        showError(errorMessage(e));
      }
    },
    [folders, sessionId, reload, showError],
  );
  const moveToUnfiled = useCallback(async () => {
    try {
      await folders.getState().unassignSessionFromSpace(sessionId);
      folders.getState().setSelectedDirectoryFilter('unfiled');
    } catch (e) {
      showError(errorMessage(e));
    }
  }, [folders, sessionId, showError]);
  const moveToNewFolder = useCallback(
    async (name: string) => {
      try {
        const space = await folders.getState().assignSessionToNewSpace(sessionId, name.trim());
        folders.getState().setSelectedDirectoryFilter(space.id);
      } catch (e) {
        showError(errorMessage(e));
      }
    },
    [folders, sessionId, showError],
  );

  const confirmDelete = useCallback(async () => {
    setIsDeleting(true);
    try {
      await deleteSessionEverywhere(sessionId);
    } catch (e) {
      showError(errorMessage(e));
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
      showError(errorMessage(e));
    } finally {
      setIsLeaving(false);
      setLeaveOpen(false);
    }
  }, [sessionId, session?.ownerUserId, showError]);

  return {
    tags, addTag, removeTag,
    notes, setNotes, saveNotes, isSavingNotes,
    moveToFolder, moveToUnfiled, moveToNewFolder,
    deleteOpen, setDeleteOpen, isDeleting, confirmDelete,
    leaveOpen, setLeaveOpen, isLeaving, confirmLeave,
  };
}

export type SessionDetailActions = ReturnType<typeof useSessionDetailActions>;
