// The transcript tab's rules: what the tab shows, the two-column rows
// of a translation, and the turn list's search, speaker choice and highlight.
import { parseTranslationTranscript, TRANSLATION_LABEL } from '../../../lib/translationTranscript';
import type { TranslationChunk } from '../../../bridge';
import type { Turn } from '../../../api/normalize/turns';

export type { Turn } from '../../../api/normalize/turns';

export interface RecordingView {
  sessionId: string | null;
  translationChunks: TranslationChunk[];
  lastSessionId: string | null;
  lastSessionTranscript: string;
}

export type TranscriptDisplay =
  | { kind: 'turns' }
  | { kind: 'columns'; source: string[]; translation: string[] }
  | { kind: 'text'; text: string }
  | { kind: 'regenerate' }
  | { kind: 'empty' };

const lines = (text: string) => text.split('\n').map((l) => l.trim()).filter(Boolean);
const blank = (s: string | null | undefined) => (s ?? '').trim() === '';

/** What the tab shows, first match wins. */
export function transcriptDisplay(input: {
  turns: Turn[];
  sessionId: string;
  mode: string | null;
  transcriptText: string | null | undefined;
  recording: RecordingView;
}): TranscriptDisplay {
  const { turns, sessionId, mode, recording } = input;
  if (turns.length > 0) return { kind: 'turns' };
  const translate = mode === 'translate';
  if (translate && recording.sessionId === sessionId && recording.translationChunks.some((c) => !blank(c.translated))) {
    return {
      kind: 'columns',
      source: recording.translationChunks.map((c) => c.original).filter((l) => !blank(l)),
      translation: recording.translationChunks.map((c) => c.translated).filter((l) => !blank(l)),
    };
  }
  const text = !blank(input.transcriptText)
    ? (input.transcriptText as string)
    : recording.lastSessionId === sessionId && !blank(recording.lastSessionTranscript)
      ? recording.lastSessionTranscript
      : null;
  if (text !== null) {
    if (translate || text.includes(TRANSLATION_LABEL)) {
      const { source, translation } = parseTranslationTranscript(text);
      return { kind: 'columns', source: lines(source), translation: lines(translation) };
    }
    return { kind: 'text', text };
  }
  return sessionId ? { kind: 'regenerate' } : { kind: 'empty' };
}

/** Row i of the two columns: source line i and translation line i, as long as the longer side. */
export function columnRows(source: string[], translation: string[]): [string, string][] {
  return Array.from({ length: Math.max(source.length, translation.length) }, (_, i) => [source[i] ?? '', translation[i] ?? '']);
}

export const ALL_SPEAKERS = '';

/** The distinct speaker labels in sorted order (no choice is offered without any). */
export function speakerOptions(turns: Turn[]): string[] {
  return [...new Set(turns.map((t) => t.speakerLabel).filter((l): l is string => l !== null))].sort();
}

export function filterTurns(turns: Turn[], query: string, speaker: string): Turn[] {
  const q = query.toLowerCase();
  if (q === '' && speaker === ALL_SPEAKERS) return turns;
  return turns.filter((t) => (speaker === ALL_SPEAKERS || t.speakerLabel === speaker) && (q === '' || t.text.toLowerCase().includes(q)));
}

/**
 * The turn list's virtualiser counts its rows in slices, so that its first frame stays
 * short with thousands of turns: `FIRST_ROWS` at first, ten times more each frame.
 */
export const FIRST_ROWS = 100;
export const nextRowCount = (counted: number, total: number) => Math.min(total, Math.max(counted, FIRST_ROWS) * 10);

export const TURN_HIGHLIGHT_MS = 5_000;

/** Whether the player stands in the turn: from its start up to its end, or 5 s without one. */
export function isCurrentTurn(t: Turn, positionMs: number): boolean {
  return positionMs >= t.startMs && positionMs < (t.endMs ?? t.startMs + TURN_HIGHLIGHT_MS);
}
