// A long text cut into blocks for the page to lay out one by one: a growing text (the
// live transcript, a piece at a time) changes only its last block, and blocks out of
// view need no layout at all. Where a block ends depends only on the text before that
// point, so the text growing never moves an earlier boundary.
import type { TextAppended } from '../bridge/types';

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

/** The blocks a cutter holds: `blocks` are the text's blocks from number `first` on. */
export interface TextBlocks {
  first: number;
  blocks: string[];
}

/**
 * Cuts texts into blocks, reusing the blocks of the text before when the new one grew
 * from it: with what the bridge says was added (`appended`) only that is read, else
 * the new text is compared with what decided the blocks before. At most the `keep`
 * newest closed blocks are held (with the open one after them).
 */
export function createTextBlocks(keep = Infinity) {
  let closed: string[] = [];
  let first = 0; // closed blocks let go of before `closed`
  let closedLength = 0;
  let tail = ''; // the text after the closed blocks
  // The text read to close the blocks so far, or null when it was not kept (the text
  // came as what was added): then a text without that starts over.
  let decided: string | null = '';
  let last = '';
  let lastAppended: TextAppended | null = null;
  let result: TextBlocks = { first: 0, blocks: [''] };

  const startOver = () => {
    closed = [];
    first = 0;
    closedLength = 0;
    tail = '';
    decided = '';
  };
  // Closes every block the tail now fixes; how far past the new `closedLength` it was read.
  const closeBlocks = (): number => {
    let from = 0;
    let read = 0;
    for (let b = nextBlock(tail, from); b; b = nextBlock(tail, from)) {
      closed.push(tail.slice(from, b.end));
      from = b.end;
      read = Math.max(read, b.read);
    }
    if (from > 0) {
      closedLength += from;
      tail = tail.slice(from);
    }
    if (closed.length > keep) {
      first += closed.length - keep;
      closed = closed.slice(closed.length - keep);
    }
    return Math.max(0, read - from);
  };

  return (text: string, appended?: TextAppended | null): TextBlocks => {
    if (text.length === last.length && (appended ? appended === lastAppended : text === last)) return result;
    if (appended && appended.at === 0 && appended.text.length === text.length) {
      startOver();
      tail = appended.text;
      closeBlocks();
      decided = null;
    } else if (appended && appended.at === last.length && appended.at > 0 && text.length === last.length + appended.text.length) {
      tail += appended.text;
      closeBlocks();
      decided = null;
    } else {
      if (decided === null || !text.startsWith(decided)) startOver();
      const base = closedLength;
      tail = text.slice(closedLength);
      const past = closeBlocks();
      decided = text.slice(0, Math.max((decided ?? '').length, closedLength + past, base));
    }
    last = text;
    lastAppended = appended ?? null;
    result = { first, blocks: tail.length > 0 || closed.length === 0 ? [...closed, tail] : [...closed] };
    return result;
  };
}

/** The blocks of one text. */
export const textBlocks = (text: string): string[] => createTextBlocks()(text).blocks;
