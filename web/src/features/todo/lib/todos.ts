// The TODO screen's rules: due dates, the filters, and the grouping by month and day.
import { addDays, format, isSameDay, isSameYear } from 'date-fns';
import { ja } from 'date-fns/locale/ja';
import type { TodoRecord } from '../../../api/records';

export type TodoFilter = 'all' | 'open' | 'done' | 'overdue';

export const TODO_FILTERS: Array<{ id: TodoFilter; label: string }> = [
  { id: 'all', label: 'すべて' },
  { id: 'open', label: '未完了' },
  { id: 'done', label: '完了' },
  { id: 'overdue', label: '期限切れ' },
];

export const isDone = (t: Pick<TodoRecord, 'status'>) => t.status === 'done';

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * The due date in milliseconds; a date without a time is that day's local midnight
 * (the user's day, not the UTC one). NaN when absent or unreadable.
 */
export function dueTime(due: string | null | undefined): number {
  if (typeof due !== 'string' || due.trim() === '') return NaN;
  const m = DATE_ONLY.exec(due.trim());
  if (m) {
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return d.getMonth() === Number(m[2]) - 1 ? d.getTime() : NaN;
  }
  return new Date(due).getTime();
}

/** Not done, with a readable due date before now that is not today. */
export function isOverdue(t: TodoRecord, now: number): boolean {
  const due = dueTime(t.due_date);
  return !isDone(t) && !Number.isNaN(due) && due < now && !isSameDay(due, now);
}

export function filterTodos(todos: TodoRecord[], filter: TodoFilter, now: number): TodoRecord[] {
  switch (filter) {
    case 'open': return todos.filter((t) => !isDone(t));
    case 'done': return todos.filter(isDone);
    case 'overdue': return todos.filter((t) => isOverdue(t, now));
    default: return todos;
  }
}

export interface DaySection {
  /** The exact due-date text, or "no-date". */
  key: string;
  label: string;
  isToday: boolean;
  /** Before now and not today. */
  isPast: boolean;
  openCount: number;
  todos: TodoRecord[];
}

export interface MonthGroup {
  /** "yyyy-MM", or "no-date". */
  key: string;
  label: string;
  days: DaySection[];
}

export const NO_DATE = 'no-date';

function dayLabel(due: number, now: number): string {
  if (isSameDay(due, now)) return 'TODAY';
  if (isSameDay(due, addDays(now, 1))) return '明日';
  return format(due, isSameYear(due, now) ? 'M月d日 (E)' : 'yyyy年M月d日 (E)', { locale: ja });
}

/**
 * Sorted by due date (earliest first, those without a readable date last, ties in their
 * order), in day sections by due-date text, the sections in months by first appearance.
 */
export function groupTodos(todos: TodoRecord[], now: number): MonthGroup[] {
  const dated = todos.map((t, i) => ({ t, i, due: dueTime(t.due_date) }));
  dated.sort((a, b) => {
    const an = Number.isNaN(a.due);
    const bn = Number.isNaN(b.due);
    if (an !== bn) return an ? 1 : -1;
    return (an ? 0 : a.due - b.due) || a.i - b.i;
  });
  const days = new Map<string, DaySection & { due: number }>();
  for (const { t, due } of dated) {
    const key = Number.isNaN(due) ? NO_DATE : String(t.due_date);
    let day = days.get(key);
    if (!day) {
      const today = !Number.isNaN(due) && isSameDay(due, now);
      day = {
        key,
        due,
        label: key === NO_DATE ? '日付なし' : dayLabel(due, now),
        isToday: today,
        isPast: !Number.isNaN(due) && due < now && !today,
        openCount: 0,
        todos: [],
      };
      days.set(key, day);
    }
    day.todos.push(t);
    if (!isDone(t)) day.openCount += 1;
  }
  const months = new Map<string, MonthGroup>();
  for (const { due, ...day } of days.values()) {
    const key = Number.isNaN(due) ? NO_DATE : format(due, 'yyyy-MM');
    let month = months.get(key);
    if (!month) {
      month = { key, label: key === NO_DATE ? '日付なし' : format(due, "M月 'TODO'", { locale: ja }), days: [] };
      months.set(key, month);
    }
    month.days.push(day);
  }
  return [...months.values()];
}
