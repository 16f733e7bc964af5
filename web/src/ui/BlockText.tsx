import { memo, useRef, type CSSProperties } from 'react';
import { createTextBlocks } from '../lib/textBlocks';

// Lines a block is taken to fill before it has been laid out, at about 40 characters a
// line: the scroll height is about right before the blocks out of view are laid out.
const CHARACTERS_A_LINE = 40;

/**
 * A long text as blocks (`textBlocks`), each a paragraph that keeps the text's line
 * breaks: when the text grows only its last block is laid out again, and blocks out of
 * view are not laid out at all (they stand in at an estimated height until they come
 * into view, then keep the height they had).
 */
export function BlockText({ text, className = '', blockClassName = '', testId }: { text: string; className?: string; blockClassName?: string; testId?: string }) {
  const cut = useRef<ReturnType<typeof createTextBlocks> | null>(null);
  cut.current ??= createTextBlocks();
  const blocks = cut.current(text);
  const deferred = blocks.length > 1;
  return (
    <div className={className} data-testid={testId}>
      {blocks.map((b, i) => <Block key={i} text={b} deferred={deferred} className={blockClassName} />)}
    </div>
  );
}

const Block = memo(function Block({ text, deferred, className }: { text: string; deferred: boolean; className: string }) {
  const style: CSSProperties | undefined = deferred
    ? { contentVisibility: 'auto', containIntrinsicHeight: `auto ${Math.ceil(text.length / CHARACTERS_A_LINE) * 1.6}em` }
    : undefined;
  return <p className={`whitespace-pre-wrap break-words ${className}`} style={style}>{text}</p>;
});
