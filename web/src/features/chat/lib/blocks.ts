// An answer's text as blocks that the chat draws as elements holding text: the model's
// markup is read line by line, never handed to the page as HTML.

export interface Inline {
  text: string;
  strong?: boolean;
}

export type ChatBlock =
  | { kind: 'keywords'; items: string[] }
  | { kind: 'quote'; parts: Inline[] }
  | { kind: 'numbered'; number: string; parts: Inline[] }
  | { kind: 'bullet'; parts: Inline[] }
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; parts: Inline[] };

const KEYWORDS = /^(キーワード|keywords|タグ|tags)[:：]\s*(.*)$/i;
const NOTE = /^(注意|補足|備考|出典|Note|Notice|決定事項|次のアクション|Next Steps)[:：]\s*(.*)$/;
const NUMBERED = /^(\d+)\.\s+(.+)$/;
const HEADING = /^#{1,3}\s+(.+)$/;
const BOLD_LINE = /^\*\*(.+)\*\*$/;
const EMPHASIS = /\*\*(.+?)\*\*|__(.+?)__/g;

const stripMarks = (text: string) => text.replace(/\*\*|__/g, '');

/** The text with its parts between double asterisks or double underscores emphasised. */
export function parseInline(text: string, { strip = false } = {}): Inline[] {
  const out: Inline[] = [];
  const plain = (t: string) => {
    const v = strip ? stripMarks(t) : t;
    if (v !== '') out.push({ text: v });
  };
  let at = 0;
  for (const m of text.matchAll(EMPHASIS)) {
    plain(text.slice(at, m.index));
    out.push({ text: m[1] ?? m[2], strong: true });
    at = m.index + m[0].length;
  }
  plain(text.slice(at));
  return out;
}

function keywordsOf(rest: string): string[] {
  return rest
    .split(/[,、，]\s*/)
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

function blockOf(line: string): ChatBlock {
  const kw = KEYWORDS.exec(line);
  if (kw) {
    const items = keywordsOf(kw[2]);
    if (items.length > 0) return { kind: 'keywords', items };
  }
  if (line.startsWith('> ')) return { kind: 'quote', parts: parseInline(line.slice(2)) };
  const note = NOTE.exec(line);
  if (note) return { kind: 'quote', parts: parseInline(`${note[1]}: ${note[2]}`) };
  const num = NUMBERED.exec(line);
  if (num) return { kind: 'numbered', number: num[1], parts: parseInline(num[2], { strip: true }) };
  if (line.startsWith('・') || line.startsWith('●')) return { kind: 'bullet', parts: parseInline(line.slice(1).trim(), { strip: true }) };
  if (line.startsWith('- ') || line.startsWith('* ')) return { kind: 'bullet', parts: parseInline(line.slice(2).trim(), { strip: true }) };
  const heading = HEADING.exec(line);
  if (heading) return { kind: 'heading', text: stripMarks(heading[1]) };
  const bold = BOLD_LINE.exec(line);
  if (bold) return { kind: 'heading', text: bold[1] };
  return { kind: 'paragraph', parts: parseInline(line) };
}

/** One block per non-blank line (trimmed), by the first rule that applies. */
export function parseChatBlocks(text: string): ChatBlock[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .map(blockOf);
}
