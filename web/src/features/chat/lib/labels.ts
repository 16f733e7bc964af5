// How the chat names sessions: chips and candidates, and the picker's entries.
import { modeLabel } from '../../../lib/sessionRow';

export interface ChatSession {
  id: string;
  title?: string | null;
  createdAt?: string;
  created_at?: string;
  durationSec?: number | null;
  mode?: string | null;
}

const two = (n: number) => String(n).padStart(2, '0');

export function createdAtOf(s: ChatSession | undefined): Date | null {
  const v = s?.createdAt ?? s?.created_at;
  if (typeof v !== 'string' || v === '') return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** Month/day hours:minutes in local time: "4/2 09:05". */
export function shortDateTime(d: Date): string {
  return `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The first `n` characters, with "…" when there were more. */
export function cut(text: string, n: number): string {
  const chars = [...text];
  return chars.length > n ? `${chars.slice(0, n).join('')}…` : text;
}

/** A chip's or candidate's text; an unknown id shows its first eight characters. */
export function sessionLabel(s: ChatSession | undefined, id: string): string {
  if (!s) return `${id.slice(0, 8)}...`;
  const title = s.title ?? '';
  const at = createdAtOf(s);
  return at ? `${shortDateTime(at)} ${cut(title, 18)}` : cut(title, 22);
}

/** "<s>秒" under a minute, "<m>分" under an hour, else "<h>時間<m>分". */
export function durationText(sec: number): string {
  const minutes = Math.floor(sec / 60);
  if (minutes === 0) return `${Math.floor(sec)}秒`;
  return minutes < 60 ? `${minutes}分` : `${Math.floor(minutes / 60)}時間${minutes % 60}分`;
}

/** The picker's second line: date, then duration and mode when known. */
export function pickerLine(s: ChatSession): string {
  const parts: string[] = [];
  const at = createdAtOf(s);
  if (at) parts.push(shortDateTime(at));
  if (typeof s.durationSec === 'number' && s.durationSec > 0) parts.push(durationText(s.durationSec));
  if (typeof s.mode === 'string' && s.mode !== '') parts.push(modeLabel(s.mode));
  return parts.join(' · ');
}

/** The five newest sessions by creation time. */
export function newestFive<T extends ChatSession>(sessions: T[]): T[] {
  const t = (s: T) => createdAtOf(s)?.getTime() ?? -Infinity;
  return [...sessions].sort((a, b) => t(b) - t(a)).slice(0, 5);
}
