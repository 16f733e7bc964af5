import { useMemo } from 'react';
import type { SessionRecord } from '../../../api/records';
import { normalizeSession } from '../../../lib/sessionRow';
import { EmptyState, ReadFailure, SessionCard, Spinner } from '../../../ui';

/**
 * "最近のセッション": a spinner while loading, an empty state, else one card per session;
 * a failed load shows its failure with "再試行" over the cards it kept.
 */
export function RecentSessions({
  sessions,
  loading,
  error,
  onRetry,
  onOpen,
  onShowAll,
}: {
  sessions: SessionRecord[];
  loading: boolean;
  error: unknown;
  onRetry: () => void;
  onOpen: (id: string) => void;
  onShowAll: () => void;
}) {
  const rows = useMemo(() => sessions.map(normalizeSession), [sessions]);
  return (
    <section className="flex w-full flex-col gap-3" aria-label="最近のセッション">
      <div className="flex items-center justify-between">
        <h2 className="text-ds-base font-semibold">最近のセッション</h2>
        <button type="button" className="text-ds-sm text-teal-dark hover:underline" onClick={onShowAll}>
          すべて表示
        </button>
      </div>
      {error != null && !loading && <ReadFailure title="最近のセッションを読み込めませんでした" error={error} onRetry={onRetry} />}
      {loading ? (
        <Spinner size="medium" label="セッションを読み込み中" />
      ) : rows.length === 0 ? (
        error == null && <EmptyState title="セッションがありません" description="録音を開始して最初のセッションを作成しましょう" />
      ) : (
        <div className="grid grid-cols-1 gap-2 lg:grid-cols-2">
          {rows.map((s) => (
            <SessionCard key={s.id} session={s} onClick={() => onOpen(s.id)} focusable />
          ))}
        </div>
      )}
    </section>
  );
}
