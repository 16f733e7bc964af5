// The library's list against a plain React list of the same rows, in one page: the
// runner (run.mjs) loads every session from the stand-in, then mounts one or the other,
// changes the period filter, types into the search field and scrolls, and reads the
// timings this page records.
import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../src/styles/index.css';
import { bootstrapUser, getSessions } from '../../src/api/operations';
import type { SessionRow } from '../../src/api/records';
import { WideLibrary } from '../../src/features/library/components/WideLibrary';
import { useLibraryView } from '../../src/features/library/hooks/useLibraryView';
import { clock } from '../../src/lib/clock';
import { PERIODS, inFolder, inPeriod, type Period } from '../../src/lib/sessionFilters';
import { UNTITLED_SESSION, cardDate, displayedMode, shortDuration, folderChip, modeLabel } from '../../src/lib/sessionRow';
import { normalizeSession } from '../../src/lib/sessionRow';
import { meetingSpaceStore } from '../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../src/stores/sessionStore';
import { nextPaint } from '../paint';

function Library() {
  return <WideLibrary view={useLibraryView()} />;
}

/** The reference: every displayed row drawn, the same filters and texts, nothing memoised. */
function PlainList() {
  const sessions = useSessionStore((s) => s.sessions);
  const folders = meetingSpaceStore();
  const [period, setPeriod] = useState<Period>('all');
  const [text, setText] = useState('');
  const now = clock.now();
  const shown = sessions.filter((s) => inFolder(s.id, folders.selectedDirectoryFilter, folders.sessionToSpace) && inPeriod(s, period, now));
  return (
    <div className="flex h-full flex-col gap-4 p-6">
      <input type="search" aria-label="セッションを検索" value={text} onChange={(e) => setText(e.target.value)} className="h-10 border px-3" />
      <div className="flex gap-1.5">
        {PERIODS.map((p) => (
          <button key={p.id} type="button" aria-pressed={period === p.id} onClick={() => setPeriod(p.id)} className="rounded-pill px-3 py-1 text-ds-xs">
            {p.label}
          </button>
        ))}
      </div>
      <div data-testid="session-list-scroll" className="min-h-0 flex-1 overflow-y-auto">
        {shown.map((s) => {
          const chip = folderChip(s, folders);
          return (
            <div key={s.id} data-session-id={s.id} className="mb-2 rounded-ds-lg border border-border-light bg-bg-card px-4 py-3">
              <p className="truncate text-ds-base font-medium">{s.title || UNTITLED_SESSION}</p>
              <p className="mt-1 flex gap-3 text-ds-xs text-text-secondary">
                {chip && <span>{chip.label}</span>}
                {s.mode && <span>{modeLabel(displayedMode(s))}</span>}
                <span>{cardDate(s.createdAt)}</span>
                <span>{shortDuration(s.durationSec)}</span>
              </p>
            </div>
          );
        })}
      </div>
    </div>
  );
}

let rows: SessionRow[] = [];
let root: Root | null = null;
const longTasks: Array<{ start: number; duration: number }> = [];
new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push({ start: e.startTime, duration: e.duration }))).observe({
  type: 'longtask',
  buffered: true,
});

/** Times from a key press or a click (as the runner makes them) to the next painted frame. */
const inputTimes: number[] = [];
for (const type of ['keydown', 'click']) {
  window.addEventListener(type, () => {
    const t0 = performance.now();
    void nextPaint().then(() => inputTimes.push(performance.now() - t0));
  }, true);
}

const bench = {
  /** Loads every session from the stand-in, as "さらに読み込む" would page after page. */
  async load(): Promise<number> {
    const { accountId = null } = await bootstrapUser();
    meetingSpaceStore.getState().setCurrentAccount(accountId);
    useSessionStore.getState().setCurrentAccount(accountId);
    await meetingSpaceStore.getState().syncLibrary();
    rows = [];
    let cursor: string | undefined;
    do {
      const page = await getSessions(undefined, undefined, undefined, 100, cursor);
      rows.push(...page.items.map(normalizeSession));
      cursor = page.nextCursor ?? undefined;
    } while (cursor);
    // Every session's folder from the folder lists, as the organisation lookups would give it.
    const sessionToSpace: Record<string, string> = {};
    for (const r of rows) if (r.folderId) sessionToSpace[r.id] = r.folderId;
    meetingSpaceStore.setState({ sessionToSpace, selectedDirectoryFilter: 'all' });
    return rows.length;
  },
  /** Mounts one of the two with the loaded rows; resolves with the time to the first painted list. */
  async mount(kind: 'library' | 'plain'): Promise<number> {
    root?.unmount();
    useSessionStore.setState({ sessions: [] });
    await nextPaint();
    const t0 = performance.now();
    useSessionStore.setState({ sessions: rows });
    root = createRoot(document.getElementById('root')!);
    root.render(kind === 'library' ? <Library /> : <PlainList />);
    for (let frames = 0; !document.querySelector('[data-session-id]'); frames++) {
      if (frames > 60) throw new Error('no row drawn');
      await nextPaint();
    }
    await nextPaint();
    return performance.now() - t0;
  },
  takeInputTimes: () => inputTimes.splice(0),
  /** Scrolls the list from top to bottom in `frames` steps; resolves with the long tasks meanwhile. */
  /**
   * Scrolls the list down by `step` pixels a frame for `frames` frames; resolves with the
   * long tasks meanwhile and the time of each frame.
   */
  async scroll(frames: number, step: number): Promise<{ longTasks: number[]; frameMs: number[] }> {
    const el = document.querySelector<HTMLElement>('[data-testid="session-list-scroll"]')!;
    el.scrollTop = 0;
    await nextPaint();
    await new Promise((r) => setTimeout(r, 200));
    const from = performance.now();
    const frameMs: number[] = [];
    for (let i = 1, last = from; i <= frames; i++) {
      el.scrollTop = step * i;
      await nextPaint();
      const now = performance.now();
      frameMs.push(now - last);
      last = now;
    }
    const to = performance.now();
    await new Promise((r) => setTimeout(r, 200));
    return { longTasks: longTasks.splice(0).filter((t) => t.start >= from && t.start < to).map((t) => t.duration), frameMs };
  },
  rowsDrawn: () => document.querySelectorAll('[data-session-id]').length,
};

declare global {
  interface Window {
    __bench: typeof bench;
  }
}
window.__bench = bench;
document.body.dataset.ready = 'true';
