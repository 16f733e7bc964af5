// The to-do operations (GET /todos and its neighbours).
import { apiClient } from './index';
import { apiRoutes } from './routes';
import type { TodoCandidate, TodoRecord, TodoStats } from './records';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

export interface TodoPage {
  items: TodoRecord[];
  hasMore: boolean;
  totalCount?: number;
}

export async function getTodos(sessionId?: string, limit?: number): Promise<TodoPage> {
  const d = (await apiClient.get(apiRoutes.todos.list, { params: { session_id: sessionId, limit } })).data;
  const o = isObj(d) ? d : {};
  return {
    items: Array.isArray(o.todos) ? (o.todos.filter(isObj) as unknown as TodoRecord[]) : [],
    hasMore: typeof o.has_more === 'boolean' ? o.has_more : false,
    totalCount: typeof o.total === 'number' ? o.total : undefined,
  };
}

export async function createTodo(title: string): Promise<TodoRecord> {
  return (await apiClient.post<TodoRecord>(apiRoutes.todos.create, { title })).data;
}

export async function toggleTodoDone(id: string): Promise<TodoRecord> {
  return (await apiClient.post<TodoRecord>(apiRoutes.todos.toggleDone(id), {})).data;
}

export async function deleteTodo(id: string): Promise<void> {
  await apiClient.delete(apiRoutes.todos.byId(id));
}

/** The counters; a reply that is not an object of them fails. */
export async function getTodoStats(): Promise<TodoStats> {
  const d = (await apiClient.get(apiRoutes.todos.stats)).data;
  if (!isObj(d)) throw new Error('unexpected /todos/stats reply');
  const n = (k: string) => (typeof d[k] === 'number' ? (d[k] as number) : 0);
  return { openCount: n('openCount'), doneCount: n('doneCount'), overdueCount: n('overdueCount'), candidateCount: n('candidateCount') };
}

export async function getTodoCandidates(): Promise<TodoCandidate[]> {
  const d = (await apiClient.get(apiRoutes.todos.candidates)).data;
  return isObj(d) && Array.isArray(d.candidates) ? (d.candidates.filter(isObj) as unknown as TodoCandidate[]) : [];
}

export async function acceptTodoCandidate(id: string): Promise<TodoRecord> {
  return (await apiClient.post<TodoRecord>(apiRoutes.todos.acceptCandidate(id), {})).data;
}

export async function rejectTodoCandidate(id: string): Promise<void> {
  await apiClient.post(apiRoutes.todos.rejectCandidate(id), {});
}
