// Session rows: backend session records with the fields the screens read filled in,
// the predicates over them, the displayed mode and the labels of a session.
import type { SessionRecord, SessionRow } from '../api/records';

const absent = (v: unknown) => v === undefined || v === null;
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const positive = (v: unknown) => typeof v === 'number' && v > 0;
const done = (status: unknown) => status === 'completed' || status === 'ready';

/** A copy of the record with the derived fields filled in; a value already present is kept. */
export function normalizeSession(record: SessionRecord): SessionRow {
  const row: SessionRow = { ...record };
  const fill = <K extends keyof SessionRow>(key: K, value: SessionRow[K] | undefined) => {
    if (absent(row[key]) && value !== undefined) row[key] = value;
  };
  fill('mode', record.session?.mode);
  fill('status', record.session?.status);
  if (row.mode === 'lecture' && typeof row.title === 'string' && row.title.startsWith('翻訳')) row.mode = 'translate';

  const audio = record.media?.audio;
  if (audio && !absent(audio.status)) fill('hasAudio', audio.status === 'ready');
  fill('durationSec', audio?.durationSec);

  const transcript = record.transcript;
  fill('transcriptText', transcript?.text);
  fill('transcriptTextLen', transcript?.textLength);
  fill('transcriptChunkCount', transcript?.chunkCount);
  if (transcript) {
    fill('hasTranscript', positive(row.transcriptTextLen) || positive(row.transcriptChunkCount) || nonEmpty(transcript.text));
  }

  const summary = record.derived?.summary;
  fill('summaryStatus', summary?.status);
  fill('summaryMarkdown', summary?.markdownCache);
  fill('summaryError', summary?.error);
  fill('hasSummary', done(summary?.status) || nonEmpty(summary?.markdownCache));
  fill('playlistStatus', record.derived?.playlist?.status);
  const quiz = record.derived?.quiz;
  fill('quizStatus', quiz?.status);
  fill('quizMarkdown', quiz?.markdownCache);
  fill('quizError', quiz?.error);
  fill('hasQuiz', done(quiz?.status) || nonEmpty(quiz?.markdownCache));
  return row;
}

export function sessionHasTranscript(s: SessionRow): boolean {
  return (
    s.hasTranscript === true ||
    [s.transcript?.textLength, s.transcript?.chunkCount, s.transcriptTextLen, s.transcriptChunkCount].some(positive) ||
    nonEmpty(s.transcript?.text) ||
    nonEmpty(s.transcriptText)
  );
}

export function sessionHasSummary(s: SessionRow): boolean {
  return (
    s.hasSummary === true ||
    done(s.derived?.summary?.status) ||
    nonEmpty(s.summaryMarkdown) ||
    nonEmpty(s.derived?.summary?.markdownCache)
  );
}

export function sessionSummaryMarkdown(s: SessionRow): string {
  for (const v of [s.derived?.summary?.markdownCache, s.summaryMarkdown, s.summary]) if (nonEmpty(v)) return v;
  return '';
}

export type SessionModeKey = 'lecture' | 'meeting' | 'interview' | 'memo' | 'translate';

export const MODE_LABELS: Record<SessionModeKey, string> = {
  lecture: '講義',
  meeting: '会議',
  interview: '面接',
  memo: 'メモ',
  translate: '翻訳',
};

/** A mode other than "lecture" stays; "lecture" or none with a title starting 翻訳 is "translate". */
export function displayedMode(s: Pick<SessionRow, 'mode' | 'title'>): string {
  const mode = nonEmpty(s.mode) ? s.mode : undefined;
  if (mode && mode !== 'lecture') return mode;
  if (typeof s.title === 'string' && s.title.startsWith('翻訳')) return 'translate';
  return mode ?? 'lecture';
}

export function modeLabel(mode: string): string {
  return MODE_LABELS[mode as SessionModeKey] ?? mode;
}

/** The label of the narrow rows, from the raw mode only. */
export function narrowModeLabel(mode: string | null | undefined): string | null {
  switch (mode) {
    case 'meeting': return '会議';
    case 'lecture': return '講義';
    case 'translate': return '翻訳';
    case 'interview': return '面接';
    default: return null;
  }
}

export type StatusTone = 'muted' | 'live' | 'neutral' | 'done' | 'error';

const STATUS: Record<string, { label: string; tone: StatusTone }> = {
  created: { label: '作成済み', tone: 'muted' },
  recording: { label: '録音中', tone: 'live' },
  recorded: { label: '録音完了', tone: 'neutral' },
  finalized: { label: '完了', tone: 'done' },
  transcribed: { label: '文字起こし済み', tone: 'done' },
  error: { label: 'エラー', tone: 'error' },
};

/** The card's status label and dot; an unknown status shows its raw value. */
export function sessionStatus(status: string): { label: string; tone: StatusTone } {
  return STATUS[status] ?? { label: status, tone: 'muted' };
}

export const UNTITLED_SESSION = '無題のセッション';

const two = (n: number) => String(n).padStart(2, '0');

/** "M月d日 HH:mm" in local time, or null when the date cannot be read (built by hand: lists draw it for every row). */
export function cardDate(iso: string | null | undefined): string | null {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return `${d.getMonth() + 1}月${d.getDate()}日 ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * A session's length in a list, of its whole seconds: "<s>秒" under a minute, else the
 * whole minutes "<m>分" (the seconds dropped, as in the detail's "<m>分<s>秒"); null
 * without a positive duration.
 */
export function shortDuration(sec: number | null | undefined): string | null {
  if (typeof sec !== 'number' || !Number.isFinite(sec) || sec <= 0) return null;
  const t = Math.floor(sec);
  return t < 60 ? `${t}秒` : `${Math.floor(t / 60)}分`;
}

/** The folder chip of a session: its label and the id its colour comes from, or null when unfiled. */
export function folderChip(
  s: Pick<SessionRow, 'id' | 'folderId' | 'folderName'>,
  lookup: { sessionToSpace: Record<string, string>; spaces: Array<{ id: string; name: string }>; spaceNameFallback: Record<string, string> },
): { label: string; colorId: string } | null {
  const spaceId = lookup.sessionToSpace[s.id];
  if (spaceId) {
    const label =
      lookup.spaces.find((sp) => sp.id === spaceId)?.name ||
      lookup.spaceNameFallback[spaceId] ||
      s.folderName ||
      '不明なフォルダ';
    return { label, colorId: spaceId };
  }
  if (s.folderId) return { label: s.folderName || 'フォルダ', colorId: s.folderId };
  return null;
}

/** Whether the user may delete the session: a session shared with them (canManage false) only its owner may. */
export function canManageSession(s: Pick<SessionRow, 'canManage'>): boolean {
  return s.canManage !== false;
}
