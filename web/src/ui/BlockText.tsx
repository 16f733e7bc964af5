import { memo, useEffect, useRef, useState, type CSSProperties } from 'react';
import type { TextAppended } from '../bridge/types';
import { createTextBlocks } from '../lib/textBlocks';

// Lines a block is taken to fill before it has been laid out, at about 40 characters a
// line: the scroll height is about right before the blocks out of view are laid out.
const CHARACTERS_A_LINE = 40;
/** Blocks drawn in the first frame, and added in each frame after it, of a long text. */
export const BLOCKS_A_FRAME = 16;

/**
 * A long text as blocks (`textBlocks`), each a paragraph that keeps the text's line
 * breaks: when the text grows only its last block is laid out again, and blocks out of
 * view are not laid out at all (they stand in at an estimated height until they come
 * into view, then keep the height they had). A long text comes in over a few frames,
 * `BLOCKS_A_FRAME` blocks at a time, its end first when `fromEnd`, so that no frame lays
 * out much of it.
 */
export function BlockText({ text, appended, newest, className = '', blockClassName = '', testId, fromEnd = false }: {
  text: string;
  /** What the bridge added to the text before to make this one, when it said: only that is read. */
  appended?: TextAppended | null;
  /** Only the newest blocks, about this many, are held and shown (a live text's box). */
  newest?: number;
  className?: string; blockClassName?: string; testId?: string; fromEnd?: boolean;
}) {
  const cut = useRef<ReturnType<typeof createTextBlocks> | null>(null);
  cut.current ??= createTextBlocks(newest);
  const { first: firstKept, blocks } = cut.current(text, appended);
  const [shown, setShown] = useState(BLOCKS_A_FRAME);
  const count = Math.min(blocks.length, shown);
  useEffect(() => {
    if (count >= blocks.length) {
      // All of it is there: from now on a new block shows at once.
      if (shown !== Infinity) setShown(Infinity);
      return;
    }
    const frame = requestAnimationFrame(() => setShown((n) => n + BLOCKS_A_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [count, blocks.length, shown]);
  const first = fromEnd ? blocks.length - count : 0;
  const deferred = firstKept + blocks.length > 1;
  return (
    <div className={className} data-testid={testId}>
      {blocks.slice(first, first + count).map((b, i) => <Block key={firstKept + first + i} text={b} deferred={deferred} className={blockClassName} />)}
    </div>
  );
}

const Block = memo(function Block({ text, deferred, className }: { text: string; deferred: boolean; className: string }) {
  const style: CSSProperties | undefined = deferred
    ? { contentVisibility: 'auto', containIntrinsicHeight: `auto ${Math.ceil(text.length / CHARACTERS_A_LINE) * 1.6}em` }
    : undefined;
  return <p className={`whitespace-pre-wrap break-words ${className}`} style={style}>{text}</p>;
});
