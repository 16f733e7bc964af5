// The todo section: the user's to-dos across sessions by month and day, the counters,
// a field to add one, and the candidates extracted from recordings.
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { Check, Trash2 } from 'lucide-react';
import { errorStatus, reportFailure } from '../../api/errors';
import { useRead } from '../../api/query';
import type { TodoCandidate, TodoRecord, TodoStats } from '../../api/records';
import {
  acceptTodoCandidate,
  createTodo,
  deleteTodo,
  getTodoCandidates,
  getTodoStats,
  getTodos,
  rejectTodoCandidate,
  toggleTodoDone,
} from '../../api/todos';
import { clock } from '../../lib/clock';
import { UNTITLED_SESSION } from '../../lib/sessionRow';
import { useUIStore } from '../../stores/uiStore';
import { Button, ChoiceGroup, EmptyState, ErrorBanner, ReadFailed, Spinner } from '../../ui';
import { TODO_FILTERS, filterTodos, groupTodos, isDone, type TodoFilter } from './lib/todos';

/** Opens a to-do's session in the library. */
function openSession(id: string) {
  const ui = useUIStore.getState();
  ui.setActiveSection('sessions');
  ui.selectSession(id);
}

function SessionLink({ id, title }: { id: string; title: string }) {
  return (
    <button type="button" title={`セッション: ${title}`} onClick={() => openSession(id)} className="max-w-64 truncate text-ds-xs text-teal-dark hover:underline">
      {title}
    </button>
  );
}

const UNREADABLE_COUNT = 'サーバーの件数を読み取れませんでした';

/** Where the candidate tile's figure comes from, when it is not the number of candidates listed. */
const candidateCountSource = (counted: number, listed: number) =>
  `候補の件数（${counted}）はサーバーの集計で、確認待ちの一覧（${listed} 件）とは別に数えています。`;

const TILES: Array<{ key: keyof TodoStats; label: string }> = [
  { key: 'openCount', label: '未完了' },
  { key: 'doneCount', label: '完了' },
  { key: 'overdueCount', label: '期限切れ' },
  { key: 'candidateCount', label: '候補' },
];

export function TodoPage() {
  const list = useRead(['todos', 'list'], async () => {
    try {
      return (await getTodos(undefined, 200)).items;
    } catch (e) {
      console.error('[TodoPage] getTodos failed:', errorStatus(e), '/todos', e);
      throw e;
    }
  });
  const statsRead = useRead(['todos', 'stats'], getTodoStats);
  const candidatesRead = useRead(['todos', 'candidates'], getTodoCandidates);
  // The lists as the page's changes leave them, from each read's data.
  const [todos, setTodos] = useState<TodoRecord[]>([]);
  const [candidates, setCandidates] = useState<TodoCandidate[]>([]);
  useEffect(() => setTodos(list.data ?? []), [list.data]);
  useEffect(() => setCandidates(candidatesRead.data ?? []), [candidatesRead.data]);
  const stats: TodoStats | null = statsRead.status === 'data' ? statsRead.data! : null;
  const [error, setError] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [adding, setAdding] = useState(false);
  const [filter, setFilter] = useState<TodoFilter>('all');

  /** The counters after a change: read again. */
  const refreshStats = statsRead.retry;

  const groups = useMemo(() => {
    const now = clock.now();
    return groupTodos(filterTodos(todos, filter, now), now);
  }, [todos, filter]);

  /** Runs a change (`what` names it for a failure); its failure goes to the error banner and the lists stay as they were; after it the counters are read again. */
  const attempt = async (what: string, fn: () => Promise<void>) => {
    try {
      await fn();
      refreshStats();
    } catch (e) {
      setError(reportFailure(`[TodoPage] ${what}:`, e, what));
    }
  };

  const add = async () => {
    const t = title.trim();
    if (t === '' || adding) return;
    setAdding(true);
    await attempt('TODOを追加できませんでした', async () => {
      const made = await createTodo(t);
      setTodos((list) => [made, ...list]);
      setTitle('');
    });
    setAdding(false);
  };
  const onAddKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) void add();
  };
  const toggle = (t: TodoRecord) =>
    attempt('TODOを更新できませんでした', async () => {
      const changed = await toggleTodoDone(t.id);
      setTodos((list) => list.map((x) => (x.id === t.id ? changed : x)));
    });
  const remove = (t: TodoRecord) =>
    attempt('TODOを削除できませんでした', async () => {
      await deleteTodo(t.id);
      setTodos((list) => list.filter((x) => x.id !== t.id));
    });
  const accept = (c: TodoCandidate) =>
    attempt('TODO候補を承認できませんでした', async () => {
      const made = await acceptTodoCandidate(c.id);
      setCandidates((list) => list.filter((x) => x.id !== c.id));
      setTodos((list) => [made, ...list]);
    });
  const reject = (c: TodoCandidate) =>
    attempt('TODO候補を却下できませんでした', async () => {
      await rejectTodoCandidate(c.id);
      setCandidates((list) => list.filter((x) => x.id !== c.id));
    });

  const filterLabel = TODO_FILTERS.find((f) => f.id === filter)!.label;

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-5 p-6" data-testid="todo-page">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="font-display text-2xl font-semibold">TODO</h1>
        <ChoiceGroup kind="toggle" label="表示するTODO" options={TODO_FILTERS} value={filter} onChange={setFilter}
          className="flex gap-1 rounded-pill bg-text-primary/5 p-0.5"
          optionClass={(on) => `rounded-pill px-3 py-1 text-ds-xs font-medium transition ${on ? 'bg-bg-card text-text-primary shadow-ds-xs' : 'text-text-secondary hover:text-text-primary'}`}
        >
          {(f) => f.label}
        </ChoiceGroup>
      </div>

      {error && <ErrorBanner message={error} onClose={() => setError(null)} />}

      <ReadFailed read={statsRead} title="TODOの件数を読み込めませんでした" />
      {stats && (
        <div className="grid grid-cols-4 gap-3" data-testid="todo-stats">
          {TILES.map((tile) => {
            const value = stats[tile.key];
            return (
              <div key={tile.key} className="rounded-ds-lg border border-border-light bg-bg-card px-4 py-3">
                <p className="text-ds-xs text-text-secondary">{tile.label}</p>
                <p className={`font-numeric text-2xl font-semibold ${tile.key === 'overdueCount' && (value ?? 0) > 0 ? 'text-error' : ''}`}>
                  {value === null ? <span title={UNREADABLE_COUNT} aria-label={UNREADABLE_COUNT}>—</span> : value}
                </p>
              </div>
            );
          })}
        </div>
      )}
      {stats && !statsRead.fetching && stats.candidateCount !== null && candidatesRead.status === 'data' && stats.candidateCount !== candidates.length && (
        <p className="-mt-3 text-ds-xs text-text-tertiary" data-testid="todo-stats-source">{candidateCountSource(stats.candidateCount, candidates.length)}</p>
      )}

      <div className="flex gap-2">
        <input
          type="text"
          aria-label="新しいTODO"
          placeholder="新しいTODOを入力..."
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={onAddKey}
          className="h-10 min-w-0 flex-1 rounded-btn border border-border-medium bg-bg-card px-3 text-ds-base outline-none focus:border-teal"
        />
        <Button loading={adding} disabled={title.trim() === ''} onClick={() => void add()}>追加</Button>
      </div>

      <ReadFailed read={candidatesRead} title="TODO候補を読み込めませんでした" />
      {candidatesRead.status === 'data' && candidates.length > 0 && (
        <section className="flex flex-col gap-2 rounded-ds-lg border border-teal/30 bg-teal/5 p-4" aria-label="TODO候補">
          <p className="text-ds-sm font-semibold">{`確認待ちのTODO候補が ${candidates.length} 件`}</p>
          <ul className="flex flex-col gap-1.5">
            {candidates.map((c) => (
              <li key={c.id} className="flex items-center gap-3 rounded-ds-md bg-bg-card px-3 py-2">
                <div className="min-w-0 flex-1">
                  <p className="truncate text-ds-sm">{c.title}</p>
                  {c.session_id && c.session_title && (
                    <p className="flex items-center gap-1 text-ds-xs text-text-tertiary">
                      from <SessionLink id={c.session_id} title={c.session_title} />
                    </p>
                  )}
                </div>
                <Button size="small" onClick={() => void accept(c)}>承認</Button>
                <Button size="small" variant="ghost" onClick={() => void reject(c)}>却下</Button>
              </li>
            ))}
          </ul>
        </section>
      )}

      {list.status === 'pending' || (list.fetching && list.status !== 'failed') ? (
        <Spinner label="TODOを読み込み中" className="py-12" />
      ) : list.status === 'failed' ? (
        <ReadFailed read={list} title="TODO取得に失敗しました" />
      ) : groups.length === 0 ? (
        <EmptyState title={filter === 'all' ? 'TODOがありません' : `${filterLabel}のTODOはありません`} description="録音セッションからTODOが自動で抽出されます" />
      ) : (
        <div className="flex flex-col gap-6">
          {groups.map((month) => (
            <section key={month.key} aria-label={month.label} className="flex flex-col gap-3">
              <div className="flex items-center gap-3">
                <h2 className="font-display text-lg font-semibold">{month.label}</h2>
                <hr className="flex-1 border-border-medium" />
              </div>
              {month.days.map((day) => (
                <div key={day.key} className="flex flex-col gap-1" data-testid="todo-day">
                  <div className="flex items-center gap-2">
                    <h3 className={`text-ds-sm font-semibold ${day.isToday ? 'text-teal-dark' : day.isPast ? 'text-error' : 'text-text-secondary'}`}>{day.label}</h3>
                    {day.openCount > 0 && <span className="rounded-pill bg-text-primary/5 px-2 font-numeric text-ds-xs text-text-secondary">{day.openCount}</span>}
                  </div>
                  <ul className="flex flex-col gap-1">
                    {day.todos.map((t) => (
                      <TodoRow key={t.id} todo={t} onToggle={() => void toggle(t)} onDelete={() => void remove(t)} />
                    ))}
                  </ul>
                </div>
              ))}
            </section>
          ))}
        </div>
      )}
    </div>
  );
}

function TodoRow({ todo, onToggle, onDelete }: { todo: TodoRecord; onToggle: () => void; onDelete: () => void }) {
  const done = isDone(todo);
  const sessionId = todo.source?.session_id;
  return (
    <li className="group flex items-center gap-3 rounded-ds-md border border-border-light bg-bg-card px-3 py-2" data-testid="todo-row">
      <button
        type="button"
        role="checkbox"
        aria-checked={done}
        aria-label={todo.title}
        onClick={onToggle}
        className={`flex h-5 w-5 flex-none items-center justify-center rounded-full border ${done ? 'border-teal bg-teal text-white' : 'border-border-medium hover:border-teal'}`}
      >
        {done && <Check className="h-3 w-3" aria-hidden />}
      </button>
      {todo.priority === 'high' && <span className="rounded-ds-xs bg-error/10 px-1.5 text-ds-xs font-semibold text-error">重要</span>}
      <span className={`min-w-0 flex-1 truncate text-ds-sm ${done ? 'text-text-tertiary line-through' : ''}`}>{todo.title}</span>
      {sessionId && <SessionLink id={sessionId} title={todo.source?.session_title || UNTITLED_SESSION} />}
      <button type="button" aria-label="削除" title="削除" onClick={onDelete} className="rounded-ds-xs p-1 text-text-tertiary opacity-0 hover:bg-error/10 hover:text-error focus-visible:opacity-100 group-hover:opacity-100">
        <Trash2 className="h-3.5 w-3.5" aria-hidden />
      </button>
    </li>
  );
}
