// Texts of the detail pane: the header's date, duration and mode, and the clock
// forms of the player, the summary's time stamps and the turn list.
import type { SessionRow } from '../../../api/records';

const pad2 = (n: number) => String(n).padStart(2, '0');
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** "yyyy/MM/dd HH:mm" in local time of `endedAt`, else `startedAt`, else `createdAt`; "—" when missing or unreadable. */
export function detailDate(s: Pick<SessionRow, 'endedAt' | 'startedAt' | 'createdAt'>): string {
  const iso = [s.endedAt, s.startedAt, s.createdAt].find(nonEmpty);
  if (!iso) return '—';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '—';
  return `${d.getFullYear()}/${pad2(d.getMonth() + 1)}/${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** "<h>時間<m>分", "<m>分" with "<s>秒" when s > 0, or "<s>秒", of the whole seconds. */
export function detailDuration(durationSec: number | null | undefined): string {
  const t = typeof durationSec === 'number' && Number.isFinite(durationSec) && durationSec > 0 ? Math.floor(durationSec) : 0;
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  if (h > 0) return `${h}時間${m}分`;
  if (m > 0) return s > 0 ? `${m}分${s}秒` : `${m}分`;
  return `${s}秒`;
}

/** The mode the detail works with: a mode other than "lecture" stays; "lecture" or none with a title starting 翻訳 is "translate". */
export function detailMode(s: Pick<SessionRow, 'mode' | 'title'>): string | null {
  const mode = nonEmpty(s.mode) ? s.mode : null;
  if (mode && mode !== 'lecture') return mode;
  if (typeof s.title === 'string' && s.title.startsWith('翻訳')) return 'translate';
  return mode;
}

const MODE_TEXT: Record<string, string> = { meeting: '会議', lecture: '講義', translate: '翻訳', interview: 'インタビュー' };

export function detailModeLabel(mode: string | null): string {
  if (mode === null) return '—';
  return MODE_TEXT[mode] ?? mode;
}

/** The player's clock: h:mm:ss from one hour on, else mm:ss. */
export function playerClock(ms: number): string {
  const t = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(t / 3600);
  const rest = `${pad2(Math.floor((t % 3600) / 60))}:${pad2(t % 60)}`;
  return h > 0 ? `${h}:${rest}` : rest;
}

/** A summary time stamp of `sec` seconds: mm:ss, hh:mm:ss from one hour on, "00:00" when invalid. */
export function stamp(sec: unknown): string {
  if (typeof sec !== 'number' || !Number.isFinite(sec) || sec < 0) return '00:00';
  const t = Math.floor(sec);
  const h = Math.floor(t / 3600);
  const rest = `${pad2(Math.floor((t % 3600) / 60))}:${pad2(t % 60)}`;
  return h > 0 ? `${pad2(h)}:${rest}` : rest;
}

/** A turn's start as mm:ss, the minutes not wrapped at 60. */
export function turnStamp(ms: number): string {
  const t = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  return `${pad2(Math.floor(t / 60))}:${pad2(t % 60)}`;
}
