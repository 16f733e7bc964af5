// The library as the narrow column beside an open session: the search, the folder
// switcher and compact rows.
import { memo, useCallback, useRef, useState, type MouseEvent } from 'react';
import { ChevronDown } from 'lucide-react';
import type { SessionRow } from '../../../api/records';
import { UNTITLED_SESSION, shortDuration, narrowModeLabel } from '../../../lib/sessionRow';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { useUIStore } from '../../../stores/uiStore';
import { ReadFailure, Spinner, useDismiss } from '../../../ui';
import { createdAtMs } from '../../../lib/sessionFilters';
import { ALL, switcherLabel, type DirectoryItem } from '../lib/directory';
import type { LibraryView } from '../hooks/useLibraryView';
import { SearchField } from './SearchField';
import { SessionListbox, type SessionRowProps } from './SessionListbox';
import { FoldersReadFailure } from './FoldersReadFailure';

function FolderSwitcher({ items, filter }: { items: DirectoryItem[]; filter: string }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(ref, open, close);
  const current = items.find((i) => i.id === filter);
  return (
    <div ref={ref} className="relative">
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-2 rounded-ds-sm border border-border-medium bg-bg-card px-2.5 py-1.5 text-left text-ds-sm"
      >
        <span className="font-numeric text-[10px] font-semibold tracking-wider text-text-tertiary">FOLDER</span>
        <span className="min-w-0 flex-1 truncate font-medium">{switcherLabel(filter, items)}</span>
        <span className="font-numeric text-ds-xs text-text-tertiary">{current?.count ?? 0}</span>
        <ChevronDown className="h-3.5 w-3.5 text-text-tertiary" aria-hidden />
        <span className="sr-only">フォルダを切り替え</span>
      </button>
      {open && (
        <ul role="listbox" aria-label="フォルダ" className="absolute left-0 right-0 top-full z-30 mt-1 max-h-72 overflow-y-auto rounded-ds-md border border-border-medium bg-bg-surface p-1 shadow-ds-md scrollbar-thin">
          {items.map((item) => (
            <li key={item.id} role="option" aria-selected={item.id === filter}>
              <button
                type="button"
                onClick={() => {
                  meetingSpaceStore.getState().setSelectedDirectoryFilter(item.id);
                  close();
                }}
                className={`flex w-full items-center gap-2 rounded-ds-xs px-2.5 py-1.5 text-left text-ds-sm hover:bg-text-primary/5 ${item.id === filter ? 'font-medium text-teal-dark' : ''}`}
              >
                <span className="min-w-0 flex-1 truncate">{item.label}</span>
                <span className="font-numeric text-ds-xs text-text-tertiary">{item.count}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** "M/d HH:mm", or nothing when the date cannot be read. */
const rowDate = (s: SessionRow) => {
  const t = createdAtMs(s);
  if (Number.isNaN(t)) return null;
  const d = new Date(t);
  return `${d.getMonth() + 1}/${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

const SessionListRow = memo(function SessionListRow({ session, index, focused, onClick }: SessionRowProps) {
  const active = useUIStore((s) => s.selectedSessionId === session.id) || focused;
  const mode = narrowModeLabel(session.mode);
  const date = rowDate(session);
  const minutes = shortDuration(session.durationSec);
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    meetingSpaceStore.getState().queuePendingSession(session.id);
  };
  return (
    <div
      data-testid="session-row"
      data-session-id={session.id}
      aria-current={active || undefined}
      onClick={() => onClick(index)}
      onContextMenu={onContextMenu}
      className={`mx-1 cursor-pointer rounded-ds-sm px-3 py-2 transition-colors ${active ? 'bg-teal/10' : 'hover:bg-text-primary/5'}`}
    >
      <p className="truncate text-ds-sm font-medium">{session.title || UNTITLED_SESSION}</p>
      <p className="mt-0.5 flex gap-2 text-ds-xs text-text-tertiary">
        {mode && <span>{mode}</span>}
        {date && <span className="font-numeric">{date}</span>}
        {minutes && <span>{minutes}</span>}
      </p>
    </div>
  );
});

export function NarrowLibrary({ view }: { view: LibraryView }) {
  const { displayed } = view;
  const filtered = view.filter !== ALL || view.searchText !== '';
  return (
    <div className="flex h-full min-h-0 flex-col gap-2 py-3" data-testid="library-narrow">
      <div className="flex items-center gap-2 px-3">
        {/* The open session's title is the page's h1. */}
        <h2 className="text-base font-semibold">セッション</h2>
        <span className="font-numeric text-ds-xs text-text-tertiary">{`${displayed.length}件`}</span>
        <div className="flex-1" />
        {filtered && (
          <button type="button" title="フィルタを解除してすべて表示" onClick={view.clearAll} className="rounded-ds-xs px-2 py-0.5 text-ds-xs text-teal-dark hover:bg-teal/10">
            解除
          </button>
        )}
      </div>
      <SearchField view={view} narrow className="px-3" />
      <div className="px-3">
        <FolderSwitcher items={view.items} filter={view.filter} />
        <FoldersReadFailure className="mt-2" />
      </div>
      {/* A failed read is told in the list's place, never over a list it did not bring. */}
      {view.error && !view.isLoading ? (
        <ReadFailure className="mx-3" title="セッションを読み込めませんでした" error={view.error} onRetry={view.retry} />
      ) : displayed.length === 0 ? (
        view.isLoading ? (
          <Spinner className="py-8" />
        ) : (
          <p className="px-3 py-8 text-center text-ds-sm text-text-secondary">セッションがありません</p>
        )
      ) : (
        <SessionListbox
          view={view}
          estimateSize={56}
          Row={SessionListRow}
          onRowClick={view.open}
          loadMore={
            <div className="flex justify-center py-2">
              <button type="button" disabled={view.isLoading} onClick={view.loadMore} className="rounded-ds-xs px-3 py-1 text-ds-xs text-teal-dark hover:bg-teal/10 disabled:opacity-60">
                {view.isLoading ? '...' : 'さらに読み込む'}
              </button>
            </div>
          }
        />
      )}
    </div>
  );
}
