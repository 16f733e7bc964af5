// The search palette's rules: its local filters over the backend's results, the row
// texts, the highlight, and the search as the user types (one request per pause,
// replies of earlier requests dropped).
import { format } from 'date-fns';
import type { SessionRecord } from '../../../api/records';
import type { MeetingSpace } from '../../../lib/meetingSpaces';
import { createdAtMs, inFolder, inPeriod, type Period } from '../../../lib/sessionFilters';
import { displayedMode, shortDuration, modeLabel, sessionHasSummary, sessionSummaryMarkdown } from '../../../lib/sessionRow';

export type KindFilter = 'all' | 'keypoints' | 'decisions' | 'tasks';

export const KINDS: Array<{ id: KindFilter; label: string }> = [
  { id: 'all', label: '種別:すべて' },
  { id: 'keypoints', label: '要点' },
  { id: 'decisions', label: '決定事項' },
  { id: 'tasks', label: 'タスク' },
];

export interface PaletteFilters {
  /** "all", "unfiled" or a folder id. */
  folder: string;
  period: Period;
  kind: KindFilter;
}

export const NO_FILTERS: PaletteFilters = { folder: 'all', period: 'all', kind: 'all' };

const WORDS: Record<'decisions' | 'tasks', string[]> = {
  decisions: ['決定', 'decision'],
  tasks: ['todo', 'タスク', 'action'],
};

/** Key points: results with a summary; decisions and tasks: words in the summary texts, in any case. */
export function matchesKind(r: SessionRecord, kind: KindFilter): boolean {
  if (kind === 'all') return true;
  if (kind === 'keypoints') return sessionHasSummary(r);
  const text = `${typeof r.summary === 'string' ? r.summary : ''} ${sessionSummaryMarkdown(r)}`.toLowerCase();
  return WORDS[kind].some((w) => text.includes(w));
}

/** The results that match all three filters, in the order returned. */
export function shownResults(results: SessionRecord[], f: PaletteFilters, sessionToSpace: Record<string, string>, now: number): SessionRecord[] {
  return results.filter((r) => inFolder(r.id, f.folder, sessionToSpace) && inPeriod(r, f.period, now) && matchesKind(r, f.kind));
}

export interface ResultRow {
  title: string;
  /** "yyyy/MM/dd HH:mm", with " / <minutes>分" when the duration is known; empty without a date. */
  when: string;
  /** The known folder it is mapped to. */
  folder: string | null;
  mode: string;
}

export function resultRow(r: SessionRecord, spaces: MeetingSpace[], sessionToSpace: Record<string, string>): ResultRow {
  const t = createdAtMs(r);
  const minutes = shortDuration(r.durationSec);
  const date = Number.isNaN(t) ? '' : format(t, 'yyyy/MM/dd HH:mm');
  const space = sessionToSpace[r.id];
  return {
    title: r.title || '無題',
    when: minutes ? `${date} / ${minutes}` : date,
    folder: (space && spaces.find((s) => s.id === space)?.name) || null,
    mode: modeLabel(displayedMode(r)),
  };
}

/** The highlight within a list of `count` rows: past the end it moves to the last row. */
export function clampHighlight(highlight: number, count: number): number {
  return count === 0 ? 0 : Math.min(Math.max(highlight, 0), count - 1);
}

export const SEARCH_DELAY_MS = 300;

/**
 * The text searched as the user types: each `input` restarts a 300 ms timer; when it
 * fires, `ask` gets the trimmed text (blank: nothing is searched). The search itself is a
 * read keyed by that text, so a reply for an earlier text is never shown.
 */
export function createPaletteSearch(ask: (query: string) => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  return {
    input(text: string) {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (!disposed) ask(text.trim());
      }, SEARCH_DELAY_MS);
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
    },
  };
}
