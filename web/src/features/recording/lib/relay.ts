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

/**
 * The live transcript after an on-device final. That final is the recording's last
 * window only (the native stop decodes what no live window took yet), so it is added
 * to the text so far, the characters it repeats from the text's end counted once; a
 * final that already holds the whole text so far replaces it.
 */
export function withOnDeviceFinal(live: string, final: string): string {
  if (final.startsWith(live)) return final;
  const a = Array.from(live);
  const b = Array.from(final);
  for (let k = Math.min(a.length, b.length, SEAM_CHARS); k >= 1; k--) {
    if (a.slice(a.length - k).join('') === b.slice(0, k).join('')) return live + b.slice(k).join('');
  }
  return live + final;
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
