// An answer line as plain and bold pieces of text (never HTML): **x** is bold, and
// a bold part followed by more text that does not start with a colon gets ": ".
export interface Piece {
  bold: boolean;
  text: string;
}

export function answerPieces(line: string): Piece[] {
  const parts = line.split(/\*\*(.+?)\*\*/);
  const pieces: Piece[] = [];
  for (let i = 0; i < parts.length; i++) {
    const bold = i % 2 === 1;
    let text = parts[i];
    if (!bold && i > 0 && text !== '' && !text.startsWith(':') && !text.startsWith('：')) text = `: ${text}`;
    if (text !== '') pieces.push({ bold, text });
  }
  return pieces;
}

/** The first 100 characters of a quoted target, with "…" when it was longer. */
export const quoteTarget = (t: string) => (t.length > 100 ? `${t.slice(0, 100)}…` : t);
