import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { measureElement, useVirtualizer } from '@tanstack/react-virtual';
import { ALL_SPEAKERS, FIRST_ROWS, filterTurns, isCurrentTurn, nextRowCount, speakerOptions, type Turn } from '../lib/transcript';
import { turnStamp } from '../lib/format';
import { BlockText, SearchBox, Select } from '../../../ui';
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
  // The first frame is drawn without reading the layout: the rows in view stand in the flow
  // at the top of the box, and the virtualiser takes the box and measures them (through its
  // resize observer) only once that frame has been painted. The mount's script and the
  // frame's layout are so two tasks instead of one. The rows being in the flow, the box keeps
  // the browser's scroll anchoring off: the virtualiser keeps the rows in place itself.
  const [attached, setAttached] = useState(false);
  const preparing = !attached || count < shown.length;
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setAttached(true));
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  useEffect(() => {
    if (count >= shown.length) return;
    const frame = requestAnimationFrame(() => setCounted((c) => nextRowCount(c, shown.length)));
    return () => cancelAnimationFrame(frame);
  }, [count, shown.length]);
  const rows = useVirtualizer({
    count,
    getScrollElement: () => (attached ? scroller.current : null),
    estimateSize: () => ROW_ESTIMATE,
    // The box is at most as tall as the window: the first render already draws the rows in view.
    initialRect: { width: 0, height: window.innerHeight },
    overscan: attached ? 4 : 0,
    getItemKey: (i) => shown[i].key,
    measureElement: (el, entry, v) => (attached || entry ? measureElement(el, entry, v) : ROW_ESTIMATE),
  });
  const items = rows.getVirtualItems();
  const before = items[0]?.start ?? 0;
  const after = Math.max(0, rows.getTotalSize() - (items.at(-1)?.end ?? 0));

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="turn-list">
      <div className="flex gap-2">
        <SearchBox type="search" label="文字起こしを検索" placeholder="文字起こしを検索" height="h-9" value={query} onChange={setQuery} />
        {speakers.length > 0 && (
          <Select aria-label="話者" boxClassName="max-w-[40%]" className="h-9 pl-2 text-ds-sm" value={speaker} onChange={(e) => setSpeaker(e.target.value)}>
            <option value={ALL_SPEAKERS}>話者: すべて</option>
            {speakers.map((s) => <option key={s} value={s}>話者: {s}</option>)}
          </Select>
        )}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto scrollbar-thin [overflow-anchor:none]" aria-busy={preparing || undefined} data-testid="turn-scroller">
        <div style={{ paddingTop: before, paddingBottom: after }}>
          {items.map((v) => {
            const t = shown[v.index];
            return (
              <div key={v.key} ref={rows.measureElement} data-index={v.index}>
                <TurnRow turn={t} current={isCurrentTurn(t, positionMs)} />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

const ROW_ESTIMATE = 64;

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
        <BlockText className="text-ds-base" text={turn.text} />
      </div>
    </div>
  );
});
