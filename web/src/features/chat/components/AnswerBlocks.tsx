import { Fragment, memo, type ReactNode } from 'react';
import { parseChatBlocks, type ChatBlock, type Inline } from '../lib/blocks';

function Parts({ parts }: { parts: Inline[] }) {
  return (
    <>
      {parts.map((p, i) =>
        p.strong ? (
          <strong key={i} className="font-semibold">
            {p.text}
          </strong>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}

function Block({ block }: { block: Exclude<ChatBlock, { kind: 'bullet' | 'numbered' }> }) {
  switch (block.kind) {
    case 'keywords':
      return (
        <div className="flex flex-wrap gap-1.5" data-block="keywords">
          {block.items.map((k, i) => (
            <span key={i} className="rounded-pill bg-teal-light px-2.5 py-0.5 text-ds-xs font-medium text-teal-dark">
              {k}
            </span>
          ))}
        </div>
      );
    case 'quote':
      return (
        <blockquote className="border-l-2 border-teal pl-3 text-text-secondary">
          <Parts parts={block.parts} />
        </blockquote>
      );
    case 'heading':
      return <h3 className="text-ds-base font-semibold">{block.text}</h3>;
    case 'paragraph':
      return (
        <p>
          <Parts parts={block.parts} />
        </p>
      );
  }
}

/** Runs of bullets and of numbered items become one list each. */
function group(blocks: ChatBlock[]): ReactNode[] {
  const out: ReactNode[] = [];
  for (let i = 0; i < blocks.length; ) {
    const b = blocks[i];
    if (b.kind === 'bullet' || b.kind === 'numbered') {
      const run: ChatBlock[] = [];
      while (i < blocks.length && blocks[i].kind === b.kind) run.push(blocks[i++]);
      out.push(
        b.kind === 'bullet' ? (
          <ul key={out.length} className="flex list-disc flex-col gap-1 pl-5">
            {run.map((r, j) => (
              <li key={j}>{r.kind === 'bullet' && <Parts parts={r.parts} />}</li>
            ))}
          </ul>
        ) : (
          <ol key={out.length} className="flex flex-col gap-1">
            {run.map((r, j) =>
              r.kind === 'numbered' ? (
                <li key={j} className="flex gap-2">
                  <span className="font-numeric text-text-tertiary">{r.number}.</span>
                  <span>
                    <Parts parts={r.parts} />
                  </span>
                </li>
              ) : null,
            )}
          </ol>
        ),
      );
    } else {
      out.push(<Block key={out.length} block={b} />);
      i++;
    }
  }
  return out;
}

/** An answer drawn from its blocks; a text without any is shown as it stands. */
export const AnswerBlocks = memo(function AnswerBlocks({ text }: { text: string }) {
  const blocks = parseChatBlocks(text);
  if (blocks.length === 0) return <p className="whitespace-pre-wrap">{text}</p>;
  return <div className="flex flex-col gap-2">{group(blocks)}</div>;
});
