// The library filling the section: multi-selection with move and delete, the search,
// the period, the directory panel beside the list.
import { memo, useCallback, useRef, useState } from 'react';
import type { SessionRow } from '../../../api/records';
import { useSessionStore } from '../../../stores/sessionStore';
import { useUIStore } from '../../../stores/uiStore';
import { Button, ConfirmDialog, EmptyState, ErrorBanner, ReadFailure, SessionCard, Spinner } from '../../../ui';
import { deleteSelection } from '../batchActions';
import { PERIODS } from '../lib/directory';
import type { LibraryView } from '../hooks/useLibraryView';
import { DirectoryPanel } from './DirectoryPanel';
import { MoveMenu } from './MoveMenu';
import { SearchField } from './SearchField';
import { SessionListbox, type SessionRowProps } from './SessionListbox';

function SelectionBar({ view, onDelete }: { view: LibraryView; onDelete: () => void }) {
  const selectedIds = useUIStore((s) => s.selectedSessionIds);
  const [moveOpen, setMoveOpen] = useState(false);
  const [moving, setMoving] = useState(false);
  const boundary = useRef<HTMLDivElement>(null);
  const closeMove = useCallback(() => setMoveOpen(false), []);
  const n = selectedIds.size;
  const allShown = view.displayed.length > 0 && view.displayed.every((s) => selectedIds.has(s.id));
  const toggleAll = () => useUIStore.getState().selectAllSessions(allShown ? [] : view.displayed.map((s) => s.id));

  return (
    <div className="flex flex-wrap items-center gap-3 rounded-ds-md border border-border-light bg-bg-card px-3 py-2" data-testid="selection-bar">
      <label className="flex items-center gap-2 text-ds-sm">
        <input type="checkbox" className="h-4 w-4 accent-teal" checked={allShown} onChange={toggleAll} />
        すべて選択
      </label>
      <span className="font-numeric text-ds-sm text-text-secondary">{`${n}件選択中`}</span>
      <div className="flex-1" />
      <div ref={boundary} className="relative">
        <Button variant="secondary" size="small" disabled={n === 0 || moving} onClick={() => setMoveOpen((v) => !v)}>
          {moving ? '移動中…' : `フォルダへ移動 (${n})`}
        </Button>
        {moveOpen && <MoveMenu count={n} items={view.items} moving={moving} setMoving={setMoving} onClose={closeMove} boundary={boundary} />}
      </div>
      <Button variant="destructive" size="small" disabled={n === 0} onClick={onDelete}>{`削除 (${n})`}</Button>
    </div>
  );
}

const toggleSelection = (row: SessionRow) => useUIStore.getState().toggleSessionSelection(row.id);

const CardRow = memo(function CardRow({ session, index, focused, onClick }: SessionRowProps) {
  const isMulti = useUIStore((s) => s.isMultiSelectMode);
  const selected = useUIStore((s) => s.selectedSessionIds.has(session.id));
  const open = useUIStore((s) => s.selectedSessionId === session.id);
  return (
    <div className="pb-2">
      <SessionCard
        session={session}
        active={focused || open}
        selectable={isMulti}
        selected={selected}
        onToggleSelect={toggleSelection}
        onClick={() => onClick(index)}
      />
    </div>
  );
});

export function WideLibrary({ view }: { view: LibraryView }) {
  const isMulti = useUIStore((s) => s.isMultiSelectMode);
  const selectedIds = useUIStore((s) => s.selectedSessionIds);
  const selectedCount = selectedIds.size;
  const [notice, setNotice] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const { displayed } = view;
  // A failed read over an empty list takes the list's place; over a list, the banner's.
  const banner = notice ?? (displayed.length > 0 ? view.error : null);

  const runDelete = async () => {
    setDeleting(true);
    setNotice(await deleteSelection());
    setDeleting(false);
    setConfirming(false);
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-6 @container" data-testid="library-wide">
      <div className="flex items-center justify-between gap-3">
        <h1 className="font-display text-2xl font-semibold">セッション</h1>
        <Button variant={isMulti ? 'secondary' : 'ghost'} size="small" onClick={() => useUIStore.getState().toggleMultiSelect()}>
          {isMulti ? '選択解除' : '選択'}
        </Button>
      </div>
      {isMulti && <SelectionBar view={view} onDelete={() => setConfirming(true)} />}
      {confirming && (
        <ConfirmDialog
          title={`${selectedCount}件のセッションを削除しますか?`}
          message="この操作は取り消せません。"
          confirmLabel="削除する"
          busyLabel="削除中..."
          busy={deleting}
          onConfirm={() => void runDelete()}
          onCancel={() => setConfirming(false)}
        />
      )}
      <SearchField view={view} narrow={false} button={<Button type="submit" variant="secondary">検索</Button>} />
      <div className="flex items-center gap-1.5" role="group" aria-label="期間">
        <span className="mr-1 text-ds-sm text-text-secondary">期間:</span>
        {PERIODS.map((p) => (
          <button
            key={p.id}
            type="button"
            aria-pressed={view.period === p.id}
            onClick={() => view.setPeriod(p.id)}
            className={`rounded-pill px-3 py-1 text-ds-xs font-medium transition-colors ${
              view.period === p.id ? 'bg-text-primary text-bg-card' : 'bg-text-primary/5 text-text-secondary hover:text-text-primary'
            }`}
          >
            {p.label}
          </button>
        ))}
      </div>
      {banner && (
        <ErrorBanner
          message={banner}
          onClose={() => {
            setNotice(null);
            useSessionStore.getState().setError(null);
          }}
        />
      )}
      <div className="flex min-h-0 flex-1 flex-col gap-4 @3xl:flex-row">
        <div className="max-h-56 flex-none @3xl:max-h-none @3xl:w-[300px]">
          <DirectoryPanel items={view.items} selected={view.filter} />
        </div>
        <section aria-label={view.label} className="flex min-h-0 min-w-0 flex-1 flex-col gap-2" data-testid="session-list-pane">
          <div className="flex items-baseline gap-2">
            <h2 className="truncate text-base font-semibold">{view.label}</h2>
            <span className="font-numeric text-ds-sm text-text-tertiary">{`${displayed.length}件`}</span>
          </div>
          {/* A failed read is told in the list's place, never over a list it did not bring. */}
          {view.error && !view.isLoading ? (
            <ReadFailure title="セッションを読み込めませんでした" error={view.error} onRetry={view.retry} />
          ) : displayed.length === 0 ? (
            view.isLoading ? (
              <Spinner className="py-12" />
            ) : (
              <EmptyState title="このディレクトリにセッションがありません" action={{ label: 'フィルタをリセット', onClick: view.resetFilters }} />
            )
          ) : (
            <SessionListbox
              view={view}
              estimateSize={84}
              Row={CardRow}
              onRowClick={view.activate}
              selection={isMulti ? { ids: selectedIds, toggle: toggleSelection } : undefined}
              loadMore={
                <div className="flex justify-center py-3">
                  <Button variant="secondary" size="small" disabled={view.isLoading} onClick={view.loadMore}>
                    {view.isLoading ? '読み込み中...' : 'さらに読み込む'}
                  </Button>
                </div>
              }
            />
          )}
        </section>
      </div>
    </div>
  );
}
