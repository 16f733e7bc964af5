// Batch delete and batch move over the library's multi-selection: who may delete
// what, and the texts of the outcomes.
import { errorMessage } from '../../../api/errors';
import type { SessionRow } from '../../../api/records';
import { canManageSession } from '../../../lib/sessionRow';

export const NOTHING_DELETABLE = '選択したセッションは削除できません (共有セッションは所有者のみ削除可能です)';

/**
 * The selected ids a user may delete (loaded, and `canManage` not false), and the
 * titles (else ids) of the others.
 */
export function splitForDelete(selected: Iterable<string>, sessions: SessionRow[]): { deletable: string[]; skipped: string[] } {
  const byId = new Map(sessions.map((s) => [s.id, s]));
  const deletable: string[] = [];
  const skipped: string[] = [];
  for (const id of selected) {
    const s = byId.get(id);
    if (s && canManageSession(s)) deletable.push(id);
    else skipped.push(s?.title || id);
  }
  return { deletable, skipped };
}

/** The banner after a delete that skipped sessions, naming at most three of them; null when none was skipped. */
export function skippedNotice(deleted: number, skipped: string[]): string | null {
  if (skipped.length === 0) return null;
  const more = skipped.length > 3 ? ` ほか${skipped.length - 3}件` : '';
  return `${deleted}件削除しました。${skipped.length}件は権限がないためスキップ: ${skipped.slice(0, 3).join(', ')}${more}`;
}

/** The move menu's text when any move failed, with the first failure's text; null when all went through. */
export function moveFailureText(outcomes: PromiseSettledResult<unknown>[]): string | null {
  const failed = outcomes.filter((o): o is PromiseRejectedResult => o.status === 'rejected');
  if (failed.length === 0) return null;
  return `${failed.length}/${outcomes.length}件の移動に失敗しました: ${errorMessage(failed[0].reason)}`;
}
