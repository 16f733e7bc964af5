// How the stop pipeline cuts and describes a finished transcript.

/** Length in characters (code points), as the backend counts them. */
export const charCount = (text: string) => Array.from(text).length;

export const CHUNK_MS = 30_000;

export interface TranscriptChunk {
  text: string;
  startMs: number;
  endMs: number;
}

/**
 * The transcript as 30-second chunks: n = ceil(elapsed / 30 s) slices of equal length
 * (the last may be shorter), each trimmed; empty slices are left out.
 */
export function transcriptChunks(text: string, elapsedMs: number): TranscriptChunk[] {
  const chars = Array.from(text);
  const n = Math.max(1, Math.ceil(elapsedMs / CHUNK_MS));
  const size = Math.ceil(chars.length / n);
  const out: TranscriptChunk[] = [];
  for (let i = 0; i < n; i++) {
    const slice = chars.slice(i * size, (i + 1) * size).join('').trim();
    if (slice !== '') out.push({ text: slice, startMs: i * CHUNK_MS, endMs: Math.min((i + 1) * CHUNK_MS, elapsedMs) });
  }
  return out;
}

/** "…<last 8 of the id> / <k>k字 / source=<source>": what a failed transcript save names. */
export function transcriptSaveFailure(error: string, sessionId: string, cleanLength: number, source: string): string {
  const k = (cleanLength / 1000).toFixed(1);
  return `文字起こしの保存に失敗しました: ${error} (session=…${sessionId.slice(-8)} / ${k}k字 / source=${source})`;
}
