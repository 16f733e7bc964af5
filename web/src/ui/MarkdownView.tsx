// The one Markdown view of the page, for backend and model text: GitHub-flavoured
// Markdown with headings, lists, quotes, code, tables and rules. Raw HTML in the text
// is shown as text, images as their description; links open through the shell's
// opener and only when they are http, https or mailto addresses.
import type { MouseEvent } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from '../bridge';

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Raw HTML nodes become text nodes of the same source text. */
function remarkHtmlAsText() {
  const walk = (node: MdNode) => {
    if (node.type === 'html') node.type = 'text';
    node.children?.forEach(walk);
  };
  return (tree: MdNode) => walk(tree);
}

/** Whether a link may be followed: an absolute http, https or mailto address. */
export function isSafeLink(href: unknown): href is string {
  if (typeof href !== 'string') return false;
  try {
    return ['http:', 'https:', 'mailto:'].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}

function open(e: MouseEvent<HTMLAnchorElement>, href: string) {
  e.preventDefault();
  openUrl(href).catch((err) => console.warn('[MarkdownView] open failed:', err));
}

const COMPONENTS: Components = {
  h1: ({ children }) => <h3 className="mb-2 mt-4 text-lg font-semibold first:mt-0">{children}</h3>,
  h2: ({ children }) => <h4 className="mb-2 mt-4 text-base font-semibold first:mt-0">{children}</h4>,
  h3: ({ children }) => <h5 className="mb-1 mt-3 text-ds-base font-semibold first:mt-0">{children}</h5>,
  h4: ({ children }) => <h6 className="mb-1 mt-3 text-ds-base font-semibold">{children}</h6>,
  h5: ({ children }) => <h6 className="mb-1 mt-3 text-ds-base font-semibold">{children}</h6>,
  h6: ({ children }) => <h6 className="mb-1 mt-3 text-ds-base font-semibold">{children}</h6>,
  p: ({ children }) => <p className="my-2">{children}</p>,
  ul: ({ children }) => <ul className="my-2 list-disc pl-5">{children}</ul>,
  ol: ({ children }) => <ol className="my-2 list-decimal pl-5">{children}</ol>,
  li: ({ children }) => <li className="my-0.5">{children}</li>,
  blockquote: ({ children }) => <blockquote className="my-2 border-l-2 border-border-medium pl-3 text-text-secondary">{children}</blockquote>,
  hr: () => <hr className="my-4 border-border-medium" />,
  pre: ({ children }) => <pre className="my-2 overflow-x-auto rounded-ds-sm bg-bg-secondary p-3 font-numeric text-ds-xs">{children}</pre>,
  code: ({ children }) => <code className="rounded-ds-xs bg-bg-secondary px-1 font-numeric text-[0.92em]">{children}</code>,
  table: ({ children }) => (
    <div className="my-2 overflow-x-auto" data-testid="markdown-table">
      <table className="min-w-full border-collapse text-ds-sm">{children}</table>
    </div>
  ),
  th: ({ children }) => <th className="border border-border-medium bg-bg-secondary px-2 py-1 text-left font-semibold">{children}</th>,
  td: ({ children }) => <td className="border border-border-medium px-2 py-1 align-top">{children}</td>,
  a: ({ href, children }) =>
    isSafeLink(href) ? (
      <a href={href} className="text-teal-dark underline" rel="noopener noreferrer" onClick={(e) => open(e, href)}>
        {children}
      </a>
    ) : (
      <span>{children}</span>
    ),
  img: ({ alt }) => <span>{alt ?? ''}</span>,
};

// "small": secondary text at the small size, headings no larger than it (a note under a heading of its own).
const SIZE = {
  base: 'text-ds-base leading-relaxed text-text-primary',
  small: 'text-ds-xs text-text-secondary [&_:is(h3,h4,h5,h6)]:mb-0.5 [&_:is(h3,h4,h5,h6)]:mt-1.5 [&_:is(h3,h4,h5,h6)]:text-ds-sm [&_:is(h3,h4,h5,h6)]:text-text-primary [&_:is(p,ul,ol)]:my-1',
};

export function MarkdownView({ markdown, className = '', size = 'base' }: { markdown: string; className?: string; size?: keyof typeof SIZE }) {
  return (
    <div className={`${SIZE[size]} ${className}`} data-testid="markdown-view">
      <Markdown remarkPlugins={[remarkGfm, remarkHtmlAsText]} components={COMPONENTS} urlTransform={(url) => url}>
        {markdown}
      </Markdown>
    </div>
  );
}
