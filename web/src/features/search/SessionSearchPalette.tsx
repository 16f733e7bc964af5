// The global session search: a box over the window, opened by the shell (Ctrl+F,
// Ctrl+K, the menu's search, the top bar's button) through useUIStore's isSearchOpen.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Search } from 'lucide-react';
import { searchSessions } from '../../api/operations';
import { useRead } from '../../api/query';
import type { SessionRecord } from '../../api/records';
import { clock } from '../../lib/clock';
import { PERIODS } from '../../lib/sessionFilters';
import { meetingSpaceStore } from '../../stores/meetingSpaceStore';
import { useUIStore } from '../../stores/uiStore';
import { detailShownBeside, recordingSessionOf } from '../../shell/sections';
import { useRecordingStore } from '../../stores/recordingStore';
import { shortcutFor } from '../../shell/keymap';
import { Modal, Spinner } from '../../ui';
import { ReadFailed } from '../../ui/ReadFailure';
import { KINDS, NO_FILTERS, clampHighlight, createPaletteSearch, resultRow, shownResults, type PaletteFilters } from './lib/palette';

export function SessionSearchPalette() {
  const open = useUIStore((s) => s.isSearchOpen);
  return open ? <PaletteDialog /> : null;
}

/** Ctrl+K and Ctrl+F still close the palette, which holds every other key of the shell. */
const isSearchToggle = (e: globalThis.KeyboardEvent) => shortcutFor(e, true)?.type === 'toggleSearch';

/** Opens a result in the detail pane, in the library when the open section has no detail pane. */
function openResult(id: string) {
  const ui = useUIStore.getState();
  if (!detailShownBeside(ui.activeSection, id, recordingSessionOf(useRecordingStore.getState()))) ui.setActiveSection('sessions');
  ui.selectSession(id);
  ui.setSearchOpen(false);
}

function PaletteDialog() {
  const query = useUIStore((s) => s.searchQuery);
  const spaces = meetingSpaceStore((s) => s.spaces);
  const sessionToSpace = meetingSpaceStore((s) => s.sessionToSpace);
  const [asked, setAsked] = useState(() => query.trim());
  const [highlight, setHighlight] = useState(0);
  const [filters, setFilters] = useState<PaletteFilters>(NO_FILTERS);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const search = useMemo(
    () =>
      createPaletteSearch((q) => {
        setAsked(q);
        setHighlight(0);
      }),
    [],
  );
  useEffect(() => () => search.dispose(), [search]);
  // A failed search is told as such, never as "nothing found".
  const read = useRead(['search', asked], async (): Promise<SessionRecord[]> => (await searchSessions(asked)).items ?? [], { enabled: asked !== '' });
  const results = useMemo(() => (asked !== '' && read.data) || [], [asked, read.data]);

  const shown = useMemo(() => shownResults(results, filters, sessionToSpace, clock.now()), [results, filters, sessionToSpace]);
  const at = clampHighlight(highlight, shown.length);
  useEffect(() => {
    if (at !== highlight) setHighlight(at);
  }, [at, highlight]);

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => 56,
    getItemKey: (i) => shown[i]?.id ?? i,
    overscan: 6,
  });
  useEffect(() => {
    if (shown.length > 0) virtualizer.scrollToIndex(at, { align: 'auto' });
  }, [at, shown.length, virtualizer]);

  const close = () => useUIStore.getState().setSearchOpen(false);
  const onInput = (text: string) => {
    useUIStore.getState().setSearchQuery(text);
    if (text.trim() === '') setAsked('');
    search.input(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (shown.length === 0) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight(Math.min(at + 1, shown.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight(Math.max(at - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openResult(shown[at].id);
    }
  };
  const setFilter = <K extends keyof PaletteFilters>(key: K, value: PaletteFilters[K]) => setFilters((f) => ({ ...f, [key]: value }));

  const chip = (active: boolean) =>
    `rounded-pill px-2.5 py-1 text-ds-xs font-medium transition-colors ${
      active ? 'bg-text-primary text-bg-card' : 'bg-text-primary/5 text-text-secondary hover:text-text-primary'
    }`;

  let body;
  if (query.trim() === '' || asked === '') body = <p className="py-10 text-center text-ds-sm text-text-tertiary">キーワードを入力して検索</p>;
  else if (read.status === 'failed') body = <ReadFailed read={read} title="検索できませんでした" className="m-2" />;
  else if (read.status === 'pending' || (read.fetching && shown.length === 0)) body = <Spinner className="py-10" />;
  else if (shown.length === 0) body = <p className="py-10 text-center text-ds-sm text-text-secondary">見つかりませんでした</p>;
  else {
    body = (
      <div role="listbox" aria-label="検索結果" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const r = shown[item.index];
          const row = resultRow(r, spaces, sessionToSpace);
          const active = item.index === at;
          return (
            <div
              key={item.key}
              role="option"
              aria-selected={active}
              data-index={item.index}
              ref={virtualizer.measureElement}
              onMouseMove={() => !active && setHighlight(item.index)}
              onClick={() => openResult(r.id)}
              className={`absolute left-0 top-0 w-full cursor-pointer rounded-ds-sm px-3 py-2 ${active ? 'bg-teal/10' : ''}`}
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <p className="truncate text-ds-sm font-medium">{row.title}</p>
              <p className="mt-0.5 flex gap-2 text-ds-xs text-text-tertiary">
                {row.when && <span className="flex-none font-numeric">{row.when}</span>}
                {row.folder && <span className="min-w-0 truncate" title={row.folder}>{row.folder}</span>}
                <span className="flex-none">{row.mode}</span>
              </p>
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <Modal placement="top" className="max-w-2xl" onEscape={close} onBackdropPress={close} initialFocus={inputRef} passes={isSearchToggle} testId="search-palette">
      {({ labelId }) => (
        <div className="flex max-h-[70vh] min-h-0 flex-col">
          <h2 id={labelId} className="sr-only">セッションを検索</h2>
          <div className="flex items-center gap-3 border-b border-border-light px-4 py-3">
            <Search className="h-4 w-4 flex-none text-text-tertiary" aria-hidden />
            <input
              ref={inputRef}
              type="text"
              aria-label="セッションを検索"
              placeholder="セッションを検索..."
              value={query}
              onChange={(e) => onInput(e.target.value)}
              onKeyDown={onKeyDown}
              className="min-w-0 flex-1 bg-transparent text-base outline-none placeholder:text-text-tertiary"
            />
            <kbd className="rounded-ds-xs border border-border-medium px-1.5 py-0.5 font-numeric text-[10px] text-text-tertiary">ESC</kbd>
          </div>
          <div className="flex flex-col gap-2 border-b border-border-light px-4 py-2.5">
            <div className="flex flex-wrap gap-1.5" role="group" aria-label="フォルダ">
              <button type="button" aria-pressed={filters.folder === 'all'} className={chip(filters.folder === 'all')} onClick={() => setFilter('folder', 'all')}>すべてのフォルダ</button>
              {spaces.slice(0, 6).map((sp) => (
                <button key={sp.id} type="button" title={sp.name} aria-pressed={filters.folder === sp.id} className={`max-w-48 truncate ${chip(filters.folder === sp.id)}`} onClick={() => setFilter('folder', sp.id)}>
                  {sp.name}
                </button>
              ))}
              <button type="button" aria-pressed={filters.folder === 'unfiled'} className={chip(filters.folder === 'unfiled')} onClick={() => setFilter('folder', 'unfiled')}>未分類</button>
            </div>
            <div className="flex flex-wrap items-center gap-1.5" role="group" aria-label="期間と種別">
              {PERIODS.map((p) => (
                <button key={p.id} type="button" aria-pressed={filters.period === p.id} className={chip(filters.period === p.id)} onClick={() => setFilter('period', p.id)}>
                  {p.label}
                </button>
              ))}
              <span className="mx-1 h-4 w-px bg-border-medium" aria-hidden />
              {KINDS.map((k) => (
                <button key={k.id} type="button" aria-pressed={filters.kind === k.id} className={chip(filters.kind === k.id)} onClick={() => setFilter('kind', k.id)}>
                  {k.label}
                </button>
              ))}
            </div>
          </div>
          <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto p-2 scrollbar-thin" style={{ maxHeight: 420 }}>
            {body}
          </div>
        </div>
      )}
    </Modal>
  );
}
