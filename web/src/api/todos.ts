// The to-do operations (GET /todos and its neighbours).
import { apiClient } from './index';
import { apiRoutes } from './routes';
import type { TodoCandidate, TodoRecord, TodoStats } from './records';
import { arrayOf, isObj } from './normalize/fields';
import { unreadable } from './normalize/reply';
import { readJson as read } from './read';
import { normalizeTodo, normalizeTodoCandidate, normalizeTodoStats } from './normalize/todo';

export interface TodoPage {
  items: TodoRecord[];
  hasMore: boolean;
  totalCount?: number;
}

const known = <T>(list: (T | null)[]): T[] => list.filter((x): x is T => x !== null);
/** The to-do a change answers with; a reply without one fails. */
const todoOf = (reply: unknown): TodoRecord => normalizeTodo(reply) ?? unreadable();

export async function getTodos(sessionId?: string, limit?: number): Promise<TodoPage> {
  const d = await read(apiRoutes.todos.list, { session_id: sessionId, limit });
  const o = isObj(d) ? d : {};
  return {
    items: known(arrayOf(o.todos).map(normalizeTodo)),
    hasMore: typeof o.has_more === 'boolean' ? o.has_more : false,
    totalCount: typeof o.total === 'number' ? o.total : undefined,
  };
}

export async function createTodo(title: string): Promise<TodoRecord> {
  return todoOf((await apiClient.post(apiRoutes.todos.create, { title })).data);
}

export async function toggleTodoDone(id: string): Promise<TodoRecord> {
  return todoOf((await apiClient.post(apiRoutes.todos.toggleDone(id), {})).data);
}

export async function deleteTodo(id: string): Promise<void> {
  await apiClient.delete(apiRoutes.todos.byId(id));
}

/** The counters; a reply that is not an object of them fails. */
export async function getTodoStats(): Promise<TodoStats> {
  const d = await read(apiRoutes.todos.stats);
  if (!isObj(d)) throw new Error('unexpected /todos/stats reply');
  return normalizeTodoStats(d);
}

export async function getTodoCandidates(): Promise<TodoCandidate[]> {
  const d = await read(apiRoutes.todos.candidates);
  return isObj(d) ? known(arrayOf(d.candidates).map(normalizeTodoCandidate)) : [];
}

export async function acceptTodoCandidate(id: string): Promise<TodoRecord> {
  return todoOf((await apiClient.post(apiRoutes.todos.acceptCandidate(id), {})).data);
}

export async function rejectTodoCandidate(id: string): Promise<void> {
  await apiClient.post(apiRoutes.todos.rejectCandidate(id), {});
}
