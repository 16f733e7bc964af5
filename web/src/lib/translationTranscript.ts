// The stored form of a translation recording's transcript: the Japanese translation
// under "===ORIGINAL===", the recognised source under "===TRANSLATION===". The labels
// stand swapped on purpose; stored sessions are written that way, so every writer
// and reader keeps the order. A transcript with one side only is that side alone.

export const ORIGINAL_LABEL = '===ORIGINAL===';
export const TRANSLATION_LABEL = '===TRANSLATION===';
const SEPARATOR = `\n${TRANSLATION_LABEL}\n`;

export interface TranslationPair {
  original: string;
  translated: string;
}

const nonBlank = (s: string) => s.trim() !== '';

/**
 * The stored text of translated pieces: both sides' non-blank lines joined by line
 * feeds; one side alone when the other is all blank; empty when both are.
 */
export function buildTranslationTranscript(pairs: readonly TranslationPair[]): string {
  const originals = pairs.map((p) => p.original).filter(nonBlank).join('\n');
  const translations = pairs.map((p) => p.translated).filter(nonBlank).join('\n');
  if (originals !== '' && translations !== '') return `${ORIGINAL_LABEL}\n${translations}${SEPARATOR}${originals}`;
  return translations !== '' ? translations : originals;
}

const withoutLeadingLabel = (text: string) =>
  text.startsWith(`${ORIGINAL_LABEL}\n`) || text === ORIGINAL_LABEL ? text.slice(ORIGINAL_LABEL.length + 1) : text;

/** A stored text read back: `source` is the recognised speech, `translation` the Japanese. */
export function parseTranslationTranscript(text: string): { source: string; translation: string } {
  const at = text.indexOf(SEPARATOR);
  if (at < 0) return { source: withoutLeadingLabel(text).trim(), translation: '' };
  return {
    source: text.slice(at + SEPARATOR.length).trim(),
    translation: withoutLeadingLabel(text.slice(0, at)).trim(),
  };
}

/** The text with both labels removed, trimmed: what counts as said. */
export function withoutTranslationLabels(text: string): string {
  return text.split(ORIGINAL_LABEL).join('').split(TRANSLATION_LABEL).join('').trim();
}
