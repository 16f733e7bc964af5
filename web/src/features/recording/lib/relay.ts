// Rules of the live transcript relay: which translation finals count, which
// translations are kept, and the turn made of each final.
import type { LiveTurn } from '../../../stores/recordingStore';
import { charCount } from './transcript';

/**
 * A translation final that repeats the last accepted one: the same text, a part of it,
 * or the same text grown by less than 30 %.
 */
export function isRepeatedFinal(text: string, lastAccepted: string): boolean {
  if (text === lastAccepted || lastAccepted.includes(text)) return true;
  return text.includes(lastAccepted) && charCount(text) < 1.3 * charCount(lastAccepted);
}

const KANA = /[\u3040-\u309F\u30A0-\u30FF]/;
const ASCII_ONLY = /^[\x00-\x7F]*$/;

/**
 * A translation with kana is kept; otherwise it is not when it only repeats the source
 * (whitespace aside) or is plain ASCII.
 */
export function isUsableTranslation(source: string, translated: string): boolean {
  if (KANA.test(translated)) return true;
  const bare = (s: string) => s.replace(/\s+/g, '');
  if (bare(translated) === bare(source)) return false;
  return !ASCII_ONLY.test(translated);
}

const SOURCE_LANGUAGE: Record<string, string> = {
  en: 'en', zh: 'zh', ko: 'ko', auto: 'auto', english: 'en', chinese: 'zh', korean: 'ko', multilingual: 'auto',
};

/** The source language of a translation request for the store's language key (null = "auto"). */
export function sourceLanguageFor(key: string | null): string {
  return (key !== null && Object.prototype.hasOwnProperty.call(SOURCE_LANGUAGE, key) && SOURCE_LANGUAGE[key]) || 'auto';
}

// The characters the on-device recogniser decodes twice where two of its windows meet.
const SEAM_CHARS = 12;

/** How many leading characters of `next` repeat the end of `text` (at most 12). */
function seamLength(text: string, next: string): number {
  const a = Array.from(text);
  const b = Array.from(next);
  for (let k = Math.min(a.length, b.length, SEAM_CHARS); k >= 1; k--) {
    if (a.slice(a.length - k).join('') === b.slice(0, k).join('')) return k;
  }
  return 0;
}

/**
 * The live transcript after an on-device final. That final is the recording's last
 * window only (the native stop decodes what no live window took yet), so it is added
 * to the text so far, the characters it repeats from the text's end counted once; a
 * final that already holds the whole text so far replaces it.
 */
export function withOnDeviceFinal(live: string, final: string): string {
  if (final.startsWith(live)) return final;
  return live + Array.from(final).slice(seamLength(live, final)).join('');
}

/** A text as two recognisers would both write it: no blanks, no punctuation, lower case. */
const comparable = (text: string) => text.replace(/[\s\p{P}]+/gu, '').toLowerCase();

const SENTENCE = /[^。！？!?.\n]+(?:[。！？!?.\n]+|$)/gu;

/** How far back in the cloud text the tail's audio can have been heard: twice its length and a little. */
const tailReach = (tail: string) => 2 * comparable(tail).length + 20;

// Fewer characters in common than this at a seam are taken for chance.
const MIN_OVERLAP = 2;

/** `next` less its start that repeats the end of `said` (both compared as `comparable` text). */
function afterOverlap(said: string, next: string): string {
  const c = comparable(next);
  for (let k = Math.min(said.length, c.length); k >= MIN_OVERLAP; k--) {
    if (!said.endsWith(c.slice(0, k))) continue;
    // The raw text after the k-th comparable unit, and the blanks and marks that follow it.
    let units = 0;
    let at = 0;
    for (const ch of next) {
      if (units >= k) break;
      units += comparable(ch).length;
      at += ch.length;
    }
    return next.slice(at).replace(/^[\s\p{P}]+/u, '');
  }
  return next;
}

/**
 * The cloud transcript after the on-device backup's tail (the recording's last window,
 * decoded by the device while the cloud heard the same audio). Sentences of the tail
 * that the cloud text's end already holds (punctuation, blanks and case aside) are
 * left out, and so is a start of the rest that repeats the cloud text's last words; what
 * remains is added.
 */
export function withBackupTail(live: string, tail: string): string {
  if (live === '') return tail;
  const said = comparable(live);
  const heard = said.slice(-tailReach(tail));
  const fresh = (tail.match(SENTENCE) ?? [])
    .filter((s) => {
      const c = comparable(s);
      return c !== '' && !heard.includes(c);
    })
    .join('');
  const rest = afterOverlap(said, fresh).trim();
  if (rest === '') return live;
  // Words of a Latin script are kept apart.
  return /[\x21-\x7e]$/.test(live) && /^[A-Za-z0-9]/.test(rest) ? `${live} ${rest}` : live + rest;
}

/** Milliseconds a character is taken to last when a turn's start is estimated. */
export const MS_PER_CHAR = 50;

/** The turn of a final heard at `elapsedMs`; `n` numbers it over the page's life. */
export function liveTurn(text: string, elapsedMs: number, n: number, sessionId: string | null): LiveTurn {
  const startMs = Math.max(0, elapsedMs - MS_PER_CHAR * charCount(text));
  const head = Array.from(text).slice(0, 20).join('').replace(/\s+/g, '');
  return {
    id: `turn-${n}`,
    ...(sessionId !== null ? { sessionId } : {}),
    speakerId: null,
    speakerLabel: 'unknown',
    startMs,
    endMs: elapsedMs,
    text,
    source: 'live_stt',
    revision: 0,
    stableKey: `t-${Math.round(startMs / 1000) * 1000}-${head}`,
  };
}
