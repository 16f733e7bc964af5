// The focusable list "セッション一覧" of both layouts: only the rows in view are drawn,
// the keys of lib/listKeys move the focused row and bring it into view. Rows are
// components with plain props (memoise them): scrolling redraws only the rows that come
// into view.
import { useCallback, useEffect, useId, useRef, type ComponentType, type KeyboardEvent, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { SessionRow } from '../../../api/records';
import { isEditableTarget } from '../../../shell/keymap';
import { listKey } from '../lib/listKeys';
import type { LibraryView } from '../hooks/useLibraryView';
import { ReadFailure } from '../../../ui';

export interface SessionRowProps {
  session: SessionRow;
  index: number;
  focused: boolean;
  /** A click on the row (stable across renders). */
  onClick: (index: number) => void;
}

export interface SessionListboxProps {
  /** Its displayed rows, the focused row and Enter on it. */
  view: LibraryView;
  Row: ComponentType<SessionRowProps>;
  /** A click on a row, once it is focused (stable across renders). */
  onRowClick: (index: number) => void;
  /** A first guess of a row's height in pixels; rows are measured once drawn. */
  estimateSize: number;
  /** Below the rows, inside the scrolling area, while more can be loaded ("さらに読み込む"). */
  loadMore: ReactNode;
  className?: string;
  /** Multi-selection: the rows' selected state is theirs, and Space toggles the focused row. */
  selection?: { ids: ReadonlySet<string>; toggle: (row: SessionRow) => void };
}

export function SessionListbox({ view, Row, onRowClick, estimateSize, loadMore, className = '', selection }: SessionListboxProps) {
  const { displayed: sessions, focused, setFocused, activate } = view;
  const onClick = useCallback((i: number) => {
    setFocused(i);
    onRowClick(i);
  }, [setFocused, onRowClick]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const idPrefix = useId();
  const virtualizer = useVirtualizer({
    count: sessions.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimateSize,
    getItemKey: (i) => sessions[i]?.id ?? i,
    overscan: 6,
  });

  // A focused row is brought into view, also when this layout has just replaced the other.
  useEffect(() => {
    if (focused >= 0 && focused < sessions.length) virtualizer.scrollToIndex(focused, { align: 'auto' });
  }, [focused, sessions.length, virtualizer]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isEditableTarget(e.target)) return;
    if (selection && e.key === ' ' && sessions[focused]) {
      e.preventDefault();
      selection.toggle(sessions[focused]);
      return;
    }
    const result = listKey(e.key, focused, sessions.length);
    if (!result) return;
    e.preventDefault();
    if ('focus' in result) setFocused(result.focus);
    else activate(result.activate);
  };

  const rowId = (i: number) => `${idPrefix}-row-${i}`;
  return (
    <div ref={scrollRef} className={`min-h-0 flex-1 overflow-y-auto scrollbar-thin ${className}`} data-testid="session-list-scroll">
      <div
        role="listbox"
        aria-label="セッション一覧"
        aria-multiselectable={selection ? true : undefined}
        tabIndex={0}
        aria-activedescendant={focused >= 0 && focused < sessions.length ? rowId(focused) : undefined}
        onKeyDown={onKeyDown}
        className="relative w-full rounded-ds-md outline-none focus-visible:shadow-[var(--focus-ring)]"
        style={{ height: virtualizer.getTotalSize() }}
      >
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            id={rowId(item.index)}
            role="option"
            aria-selected={selection ? selection.ids.has(sessions[item.index].id) : item.index === focused}
            data-index={item.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 w-full"
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <Row session={sessions[item.index]} index={item.index} focused={item.index === focused} onClick={onClick} />
          </div>
        ))}
      </div>
      {/* A next page that failed is told where its button was; the rows read stay. */}
      {view.canLoadMore &&
        (view.moreError !== null ? (
          <ReadFailure className="my-2" title="続きを読み込めませんでした" error={view.moreError} onRetry={view.loadMore} retrying={view.isLoading} />
        ) : (
          loadMore
        ))}
    </div>
  );
}
