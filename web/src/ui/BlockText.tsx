import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { TextAppended } from '../bridge/types';
import { createTextBlocks } from '../lib/textBlocks';

/** Blocks drawn in the first frame, and added in each frame after it, of a long text. */
export const BLOCKS_A_FRAME = 16;

/**
 * A long text as blocks (`textBlocks`) laid out one by one, shown as the one text it is:
 * when the text grows only its last block is laid out again, and blocks out of view are
 * not laid out at all (they stand in at an estimated height until they come into view,
 * then keep the height they had). A long text comes in over a few frames,
 * `BLOCKS_A_FRAME` blocks at a time, its end first when `fromEnd`, so that no frame lays
 * out much of it.
 *
 * A block that does not start a line of the text goes on where the block before ended:
 * it is drawn over that block's last line, its first line indented by what that line
 * holds (measured once it comes near the view, and again when the width changes). The
 * blocks are inline boxes, so the page's text (what is copied, what is read out) has no
 * break between them.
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
  const root = useRef<HTMLDivElement>(null);
  const joins = useRef<ReturnType<typeof createJoins> | null>(null);
  joins.current ??= createJoins();
  const deferred = firstKept + blocks.length > 1;
  useLayoutEffect(() => joins.current!.update(root.current));
  useEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => joins.current!.update(el));
    observer.observe(el);
    return () => {
      observer.disconnect();
      joins.current!.stop();
    };
  }, []);
  return (
    <div ref={root} className={`whitespace-pre-wrap break-words ${className}`} data-testid={testId}>
      {blocks.slice(first, first + count).map((b, i) => (
        <Block key={firstKept + first + i} index={firstKept + first + i} text={b} deferred={deferred} className={blockClassName} />
      ))}
    </div>
  );
}

// Lines a block is taken to fill before it has been laid out, at about 40 characters a
// line: the scroll height is about right before the blocks out of view are laid out.
const CHARACTERS_A_LINE = 40;
// No transition (the reduced-motion rule gives every change one): a join takes effect at once.
const BLOCK_STYLE: CSSProperties = { display: 'inline-block', width: '100%', verticalAlign: 'top', transitionProperty: 'none' };

const Block = memo(function Block({ index, text, deferred, className }: { index: number; text: string; deferred: boolean; className: string }) {
  const style: CSSProperties = deferred
    ? { ...BLOCK_STYLE, contentVisibility: 'auto', containIntrinsicHeight: `auto ${Math.ceil(text.length / CHARACTERS_A_LINE) * 1.6}em` }
    : BLOCK_STYLE;
  return <span data-block={index} data-length={text.length} className={className} style={style}>{text}</span>;
});

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** The rectangles of the characters from `start` to `end` of a block's text. */
function rects(block: Element, start: number, end: number): DOMRectList | null {
  const node = block.firstChild;
  if (!(node instanceof Text) || end > node.length || start >= end) return null;
  const range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  return typeof range.getClientRects === 'function' ? range.getClientRects() : null;
}

/**
 * How far the last line of `block` reaches from its left edge (null when it ends the
 * line itself, with a line break, or holds nothing).
 */
function lastLineEnd(block: HTMLElement): number | null {
  const t = block.textContent ?? '';
  if (t === '' || t.endsWith('\n')) return null;
  const last = t.length - (t.length > 1 && isLowSurrogate(t.charCodeAt(t.length - 1)) ? 2 : 1);
  const list = rects(block, last, t.length);
  const r = list?.[list.length - 1];
  return r ? r.right - block.getBoundingClientRect().left : null;
}

// A run the line may not be broken in: letters and digits of scripts that put spaces between words.
const WORD = /^[^\s\u3000-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]+/;

/** Whether the first word of `block` (or its first character) stays on its first line and within the block. */
function firstWordFits(block: HTMLElement): boolean {
  const t = block.textContent ?? '';
  const word = Math.min(WORD.exec(t.slice(0, 64))?.[0].length ?? 0, 40);
  const first = t.length > 1 && isLowSurrogate(t.charCodeAt(1)) ? 2 : 1;
  const list = rects(block, 0, Math.max(word, first));
  if (!list || list.length === 0) return true;
  const box = block.getBoundingClientRect();
  const top = list[0].top;
  for (const r of list) if (Math.abs(r.top - top) > 1 || r.right > box.right + 0.5) return false;
  return true;
}

/**
 * The blocks' joins: for each block that goes on from the one before, its indent,
 * measured at one width. Only blocks near the view are measured (the others are not
 * laid out): a block new in the page, the last two (where a growing text changes), and
 * those the observer finds within a screen of the window; each pair is laid out for
 * its measure, in order, as a block's indent depends on the one before's.
 */
function createJoins() {
  const measured = new Map<string, number>();
  const seen = new WeakSet<Element>();
  const near = new Set<Element>();
  let width = -1;
  let observer: IntersectionObserver | null = null;
  const update = (root: HTMLElement | null) => {
    if (!root) return;
    const blocks = [...root.children] as HTMLElement[];
    const w = root.clientWidth;
    if (w !== width) {
      measured.clear();
      width = w;
    }
    if (!observer && blocks.length > 1 && typeof IntersectionObserver !== 'undefined')
      observer = new IntersectionObserver((entries) => {
        for (const e of entries) e.isIntersecting ? near.add(e.target) : near.delete(e.target);
        update(root);
      }, { rootMargin: '100% 0px' });
    const fresh = new Set<Element>();
    for (const b of blocks) {
      if (seen.has(b)) continue;
      seen.add(b);
      fresh.add(b);
      observer?.observe(b);
    }
    if (blocks.length > 0) join(blocks[0], 0);
    // The pairs to measure, found before anything is changed (a change lays out anew).
    const screen = typeof window !== 'undefined' ? window.innerHeight : 0;
    const close = (b: HTMLElement) => {
      if (near.has(b)) return true;
      if (!fresh.has(b)) return false;
      const r = b.getBoundingClientRect();
      return r.top < 2 * screen && r.bottom > -screen;
    };
    const due = new Set<number>();
    for (let i = 1; i < blocks.length; i++)
      if (i >= blocks.length - 2 || close(blocks[i]) || close(blocks[i - 1])) due.add(i);
    // Room for two characters: a first character that is no letter of a word fits.
    let room = 0;
    // In order: a block's indent holds while the one before it has the same text and indent.
    for (let i = 1; i < blocks.length; i++) {
      const before = blocks[i - 1], block = blocks[i];
      const key = `${before.dataset.block}/${before.dataset.length}/${before.style.textIndent}:${block.dataset.block}`;
      const known = measured.get(key);
      if (known !== undefined) {
        join(block, known);
        continue;
      }
      if (!due.has(i)) continue;
      room ||= 2 * (parseFloat(getComputedStyle(root).fontSize) || 16);
      const skipped = [before, block].filter((b) => b.style.contentVisibility === 'auto');
      for (const b of skipped) b.style.contentVisibility = 'visible';
      let indent = lastLineEnd(before) ?? 0;
      join(block, indent);
      if (indent > 0 && (WORD.test(block.textContent?.slice(0, 1) ?? '') || indent + room > w) && !firstWordFits(block))
        join(block, (indent = 0));
      for (const b of skipped) b.style.contentVisibility = 'auto';
      measured.set(key, indent);
    }
  };
  return {
    update,
    stop() {
      observer?.disconnect();
      observer = null;
    },
  };
}

/** Draws the block from where the last line of the one before ends (0: on a line of its own). */
function join(block: HTMLElement, indent: number): void {
  const textIndent = indent > 0 ? `${indent}px` : '';
  if (block.style.textIndent === textIndent) return;
  block.style.textIndent = textIndent;
  block.style.marginTop = indent > 0 ? '-1lh' : '';
}
