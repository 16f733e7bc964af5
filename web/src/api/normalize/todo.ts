// To-dos, the candidates waiting for approval and the counters (GET /todos and its neighbours).
import type { TodoCandidate, TodoRecord, TodoStats } from '../records';
import { COUNT, isObj, nullableText, optIn, optText, present, textOf } from './fields';

const hasId = (v: unknown): v is Record<string, unknown> & { id: string } => isObj(v) && typeof v.id === 'string' && v.id !== '';

/** A to-do, or null without an id. */
export function normalizeTodo(v: unknown): TodoRecord | null {
  if (!hasId(v)) return null;
  const s = v.source;
  return present({
    id: v.id,
    title: textOf(v.title),
    status: optText(v.status),
    due_date: nullableText(v.due_date),
    priority: optText(v.priority),
    source: isObj(s) ? { session_id: nullableText(s.session_id) ?? null, session_title: nullableText(s.session_title) ?? null } : null,
  });
}

/** A candidate, or null without an id. */
export function normalizeTodoCandidate(v: unknown): TodoCandidate | null {
  if (!hasId(v)) return null;
  return { id: v.id, title: textOf(v.title), session_id: nullableText(v.session_id) ?? null, session_title: nullableText(v.session_title) ?? null };
}

/** The counters; one that is missing or not a count is null (unknown, not 0). */
export function normalizeTodoStats(o: Record<string, unknown>): TodoStats {
  const count = (k: string) => optIn(o[k], COUNT) ?? null;
  return { openCount: count('openCount'), doneCount: count('doneCount'), overdueCount: count('overdueCount'), candidateCount: count('candidateCount') };
}
