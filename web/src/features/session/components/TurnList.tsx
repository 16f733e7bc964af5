import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ALL_SPEAKERS, FIRST_ROWS, filterTurns, isCurrentTurn, nextRowCount, speakerOptions, type Turn } from '../lib/transcript';
import { turnStamp } from '../lib/format';
import { jumpTo } from '../stores/playbackStore';

/** The turns with a search field and a speaker choice; only the rows in view are drawn. */
export function TurnList({ turns, positionMs }: { turns: Turn[]; positionMs: number }) {
  const [query, setQuery] = useState('');
  const [speaker, setSpeaker] = useState(ALL_SPEAKERS);
  const speakers = useMemo(() => speakerOptions(turns), [turns]);
  const shown = useMemo(() => filterTurns(turns, query, speaker), [turns, query, speaker]);
  const scroller = useRef<HTMLDivElement>(null);
  // Rows the virtualiser knows of: a first slice on mount, all of them a few frames later.
  const [counted, setCounted] = useState(FIRST_ROWS);
  const count = Math.min(shown.length, counted);
  const preparing = count < shown.length;
  useEffect(() => {
    if (!preparing) return;
    const frame = requestAnimationFrame(() => setCounted((c) => nextRowCount(c, shown.length)));
    return () => cancelAnimationFrame(frame);
  }, [preparing, counted, shown.length]);
  const rows = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => 64,
    // The box is at most as tall as the window: the first render already draws the rows in
    // view, so the mount needs no second render once the box has been measured.
    initialRect: { width: 0, height: window.innerHeight },
    overscan: 4,
    getItemKey: (i) => shown[i].key,
  });

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="turn-list">
      <div className="flex gap-2">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-text-tertiary" aria-hidden />
          <input
            type="search"
            aria-label="文字起こしを検索"
            placeholder="文字起こしを検索"
            className="h-9 w-full rounded-btn border border-border-medium bg-bg-card pl-9 pr-3 text-ds-sm outline-none"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        {speakers.length > 0 && (
          <select
            aria-label="話者"
            className="h-9 rounded-btn border border-border-medium bg-bg-card px-2 text-ds-sm"
            value={speaker}
            onChange={(e) => setSpeaker(e.target.value)}
          >
            <option value={ALL_SPEAKERS}>話者: すべて</option>
            {speakers.map((s) => <option key={s} value={s}>話者: {s}</option>)}
          </select>
        )}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto scrollbar-thin" aria-busy={preparing || undefined} data-testid="turn-scroller">
        <div style={{ height: rows.getTotalSize(), position: 'relative' }}>
          {rows.getVirtualItems().map((v) => {
            const t = shown[v.index];
            return (
              <div key={v.key} ref={rows.measureElement} data-index={v.index} style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` }}>
                <TurnRow turn={t} current={isCurrentTurn(t, positionMs)} />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

export const TurnRow = memo(function TurnRow({ turn, current }: { turn: Turn; current: boolean }) {
  return (
    <div className={`flex gap-3 rounded-ds-sm px-3 py-2 ${current ? 'bg-teal-light' : ''}`} aria-current={current ? 'true' : undefined} data-testid="turn">
      <button
        type="button"
        className="h-6 flex-none rounded-pill bg-bg-secondary px-2 font-numeric text-ds-xs text-teal-dark hover:bg-teal-light"
        onClick={() => jumpTo(turn.startMs, 'transcript_search')}
      >
        {turnStamp(turn.startMs)}
      </button>
      <div className="min-w-0 flex-1">
        {turn.speakerLabel && <p className="text-ds-xs font-semibold text-text-secondary">{turn.speakerLabel}</p>}
        <p className="whitespace-pre-wrap break-words text-ds-base">{turn.text}</p>
      </div>
    </div>
  );
});
