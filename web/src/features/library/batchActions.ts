// Batch delete and batch move of the library's multi-selection (useUIStore).
import { BatchDeleteError, batchDeleteSessions } from '../../api/operations';
import { errorMessage, shownFailure } from '../../api/errors';
import { meetingSpaceStore } from '../../stores/meetingSpaceStore';
import { useSessionStore } from '../../stores/sessionStore';
import { useUIStore } from '../../stores/uiStore';
import { NOTHING_DELETABLE, moveFailureText, skippedNotice, splitForDelete } from './lib/batch';

/** Drops deleted sessions from the list and closes the detail pane when it showed one. */
function forget(ids: string[]) {
  if (ids.length === 0) return;
  useSessionStore.getState().removeSessionsFromList(ids);
  const ui = useUIStore.getState();
  if (ui.selectedSessionId !== null && ids.includes(ui.selectedSessionId)) ui.clearSelectedSession();
}

/**
 * Deletes the selected sessions the user may delete. Resolves with the text for the
 * error banner (nothing deletable, sessions skipped, or the failure), else null.
 * When single deletions failed, the others are gone from the list and the failed ones
 * stay selected.
 */
export async function deleteSelection(): Promise<string | null> {
  const selected = [...useUIStore.getState().selectedSessionIds];
  const { deletable, skipped } = splitForDelete(selected, useSessionStore.getState().sessions);
  if (deletable.length === 0) return NOTHING_DELETABLE;
  try {
    await batchDeleteSessions(deletable);
  } catch (e) {
    if (e instanceof BatchDeleteError) {
      const failed = new Set(e.failedIds);
      const gone = deletable.filter((id) => !failed.has(id));
      forget(gone);
      useUIStore.getState().selectAllSessions(selected.filter((id) => !gone.includes(id)));
    }
    return shownFailure('[batchActions] delete failed:', e, 'セッションを削除できませんでした');
  }
  forget(deletable);
  useUIStore.getState().clearSessionSelection();
  return skippedNotice(deletable.length, skipped);
}

/**
 * Moves every selected session into a folder (null: back to unfiled), all at once.
 * Resolves with the move menu's failure text, else null after clearing the selection.
 */
export async function moveSelection(spaceId: string | null): Promise<string | null> {
  const ids = [...useUIStore.getState().selectedSessionIds];
  const folders = meetingSpaceStore.getState();
  const outcomes = await Promise.allSettled(
    ids.map((id) => (spaceId === null ? folders.unassignSessionFromSpace(id) : folders.assignSessionToSpace(id, spaceId))),
  );
  const failure = moveFailureText(outcomes);
  if (failure === null) useUIStore.getState().clearSessionSelection();
  return failure;
}

/** "作成して移動": a new folder of that name, then the selection into it. */
export async function moveSelectionToNewFolder(name: string): Promise<string | null> {
  const trimmed = name.trim();
  if (trimmed === '') return 'フォルダ名を入力してください';
  let spaceId: string;
  try {
    spaceId = (await meetingSpaceStore.getState().createSpace(trimmed)).id;
  } catch (e) {
    return errorMessage(e);
  }
  return moveSelection(spaceId);
}
