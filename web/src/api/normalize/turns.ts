// Turns of GET /sessions/{id}/turns: each with a start and a text, else left out.
import { SESSION_MS, inRange, isObj } from './fields';

export interface Turn {
  key: string;
  speakerLabel: string | null;
  startMs: number;
  endMs: number | null;
  text: string;
}

export function normalizeTurns(list: unknown[]): Turn[] {
  const out: Turn[] = [];
  list.forEach((t, i) => {
    if (!isObj(t) || !inRange(t.startMs, SESSION_MS) || typeof t.text !== 'string') return;
    const key = typeof t.stableKey === 'string' && t.stableKey ? t.stableKey : typeof t.id === 'string' && t.id ? t.id : `turn-${i}`;
    out.push({
      key,
      speakerLabel: typeof t.speakerLabel === 'string' && t.speakerLabel.trim() ? t.speakerLabel : null,
      startMs: t.startMs,
      endMs: inRange(t.endMs, SESSION_MS) ? t.endMs : null,
      text: t.text,
    });
  });
  return out;
}
