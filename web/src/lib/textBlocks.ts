// A long text cut into blocks for the page to lay out one by one: a growing text (the
// live transcript, a piece at a time) changes only its last block, and blocks out of
// view need no layout at all. Where a block ends depends only on the text before that
// point, so the text growing never moves an earlier boundary.

/** A block ends at the first sentence end after this many characters... */
export const BLOCK_MIN = 600;
/** ...or, with none before this many, at the last space before it (else right there). */
export const BLOCK_MAX = 1200;

const SENTENCE_END = new Set(['\n', '。', '．', '！', '？']);
// These end a sentence when a space follows them (not in "3.14"); the space stays with them.
const SENTENCE_END_BEFORE_SPACE = new Set(['.', '!', '?']);
const SPACE = new Set([' ', '\t', '\u3000']);

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/**
 * The block that starts at `from`: its end and how far the text was read to decide it,
 * or null while the text does not fix it yet.
 */
function nextBlock(text: string, from: number): { end: number; read: number } | null {
  const window = Math.min(text.length, from + BLOCK_MAX);
  for (let i = from + BLOCK_MIN; i < window; i++) {
    if (SENTENCE_END.has(text[i])) return { end: i + 1, read: i + 1 };
    if (SENTENCE_END_BEFORE_SPACE.has(text[i]) && SPACE.has(text[i + 1])) return { end: i + 2, read: i + 2 };
  }
  if (text.length < from + BLOCK_MAX) return null;
  for (let i = window - 1; i >= from + BLOCK_MIN; i--) if (SPACE.has(text[i])) return { end: i + 1, read: window };
  // Never between the two halves of a character outside the basic plane.
  return { end: isHighSurrogate(text.charCodeAt(window - 1)) ? window - 1 : window, read: window };
}

/**
 * Cuts texts into blocks, reusing the blocks of the text before when the new one starts
 * with what decided them (a live transcript that grew): only what follows is looked at.
 */
export function createTextBlocks() {
  let closed: string[] = [];
  let closedLength = 0;
  let decided = '';
  let last = '';
  let lastBlocks: string[] = [''];
  return (text: string): string[] => {
    if (text === last) return lastBlocks;
    if (!text.startsWith(decided)) {
      closed = [];
      closedLength = 0;
      decided = '';
    }
    let read = decided.length;
    for (let b = nextBlock(text, closedLength); b; b = nextBlock(text, closedLength)) {
      closed.push(text.slice(closedLength, b.end));
      closedLength = b.end;
      read = Math.max(read, b.read);
    }
    decided = text.slice(0, read);
    last = text;
    lastBlocks = closedLength < text.length || closed.length === 0 ? [...closed, text.slice(closedLength)] : [...closed];
    return lastBlocks;
  };
}

/** The blocks of one text. */
export const textBlocks = (text: string): string[] => createTextBlocks()(text);
