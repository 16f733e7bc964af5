// Rules of the detail pane: the automatic title, what a session event asks to re-read,
// tag lists and the folder chip.
import { isDefaultSessionTitle } from '../../../api/operations';
import type { SessionRecord, SessionRow } from '../../../api/records';
import type { SessionEvent } from '../../../bridge';
import type { MeetingSpace } from '../../../lib/meetingSpaces';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The longest start of `text` within `units` UTF-16 units that splits no character (an emoji stays whole or goes). */
export function cutAtCharacter(text: string, units: number): string {
  if (text.length <= units) return text;
  let end = 0;
  for (const { segment } of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) {
    if (end + segment.length > units) break;
    end += segment.length;
  }
  return text.slice(0, end);
}

/**
 * The patch that gives a session its suggested title, or null: a suggestion that is
 * not blank, a title the user did not edit, still a made-up one and different from it.
 */
export function autoTitlePatch(s: SessionRecord): Partial<SessionRecord> | null {
  const suggestion = (s.suggestedTitle ?? '').trim();
  if (suggestion === '' || s.titleEditedByUser) return null;
  if (!isDefaultSessionTitle(s.title) || suggestion === s.title) return null;
  return { title: cutAtCharacter(suggestion, 80), titleEditedByUser: false, titleSource: 'llm_summary' };
}

export const ARTIFACT_FIELDS = new Set(['summary', 'summary_v2', 'summary_quick', 'summary_progress', 'playlist', 'quiz', 'title', 'suggestedTitle']);

/** The changed fields of a session event: the strings of the first list among `fields`, `data.fields`, `payload.fields`. */
export function changedFields(rawJson: string): string[] {
  let m: unknown;
  try {
    m = JSON.parse(rawJson);
  } catch {
    return [];
  }
  if (!isObj(m)) return [];
  const list = [m.fields, isObj(m.data) ? m.data.fields : undefined, isObj(m.payload) ? m.payload.fields : undefined].find(Array.isArray);
  return list ? list.filter((f): f is string => typeof f === 'string') : [];
}

/** What an event asks of the pane of `sessionId`. */
export function eventRereads(e: SessionEvent, sessionId: string): { session: boolean; artifacts: boolean } {
  if (e.sessionId !== sessionId) return { session: false, artifacts: false };
  const fields = changedFields(e.rawJson);
  return { session: true, artifacts: fields.length === 0 || fields.some((f) => ARTIFACT_FIELDS.has(f)) };
}

/** The tags with the trimmed text behind them, unless blank or already there. */
export function addTag(tags: readonly string[], text: string): string[] {
  const t = text.trim();
  return t === '' || tags.includes(t) ? [...tags] : [...tags, t];
}

export function removeTag(tags: readonly string[], tag: string): string[] {
  return tags.filter((t) => t !== tag);
}

export interface FolderLookup {
  spaces: MeetingSpace[];
  sessionToSpace: Record<string, string>;
  spaceNameFallback: Record<string, string>;
}

/** The folder the session is in: its mapping, else the folder named by its `folderId`; undefined when none is known. */
export function currentFolderId(s: Pick<SessionRow, 'id' | 'folderId'>, f: FolderLookup): string | undefined {
  return f.sessionToSpace[s.id] ?? (s.folderId ? f.spaces.find((sp) => sp.folderId === s.folderId)?.id : undefined);
}

/** The folder chip's text. */
export function folderChipLabel(s: Pick<SessionRow, 'id' | 'folderId' | 'folderName'>, f: FolderLookup): string {
  const id = currentFolderId(s, f);
  if (id) return f.spaces.find((sp) => sp.id === id)?.name || f.spaceNameFallback[id] || s.folderName || '不明なフォルダ';
  if (s.folderId) return s.folderName || 'フォルダ';
  return '未分類';
}
