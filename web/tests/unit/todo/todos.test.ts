import { describe, expect, it } from 'vitest';
import type { TodoRecord } from '../../../src/api/records';
import { dueTime, filterTodos, groupTodos, isOverdue } from '../../../src/features/todo/lib/todos';

// Saturday 1 March 2025, 10:00 local time.
const now = new Date(2025, 2, 1, 10, 0).getTime();
const todo = (id: string, due_date: string | null | undefined, status = 'open'): TodoRecord => ({ id, title: id, due_date, status });

describe('due dates, overdue and the filters', () => {
  it.each([
    // A date alone is the local day, whatever the zone: yesterday is overdue, today is not.
    ['2025-02-28', true],
    ['2025-03-01', false],
    ['2025-03-01T09:00', false],
    ['2025-02-28T23:59', true],
    ['2025-03-02', false],
    ['2025-02-30', false],
    ['soon', false],
    [null, false],
  ])('due %j → overdue %s', (due, overdue) => expect(isOverdue(todo('t', due), now)).toBe(overdue));

  it('a done to-do is never overdue; the filters', () => {
    const list = [todo('late', '2025-02-20'), todo('late-done', '2025-02-20', 'done'), todo('today', '2025-03-01'), todo('none', null, 'waiting')];
    expect(filterTodos(list, 'overdue', now).map((t) => t.id)).toEqual(['late']);
    expect(filterTodos(list, 'open', now).map((t) => t.id)).toEqual(['late', 'today', 'none']);
    expect(filterTodos(list, 'done', now).map((t) => t.id)).toEqual(['late-done']);
    expect(filterTodos(list, 'all', now)).toBe(list);
  });

  it('date-only texts are local midnight', () => {
    expect(dueTime('2025-03-01')).toBe(new Date(2025, 2, 1).getTime());
    expect(dueTime('')).toBeNaN();
  });
});

describe('groupTodos', () => {
  it('sorted by due date, no date last; sections by the exact text; months by first appearance', () => {
    const list = [
      todo('nodate-1', null),
      todo('apr', '2025-04-03'),
      todo('t9', '2025-03-01T09:00'),
      todo('bad', 'someday'),
      todo('t0', '2025-03-01', 'done'),
      todo('tomorrow', '2025-03-02'),
      todo('feb', '2025-02-27'),
      todo('t0b', '2025-03-01'),
      todo('next-year', '2026-01-05'),
      todo('nodate-2', undefined),
    ];
    const groups = groupTodos(list, now);
    expect(groups.map((m) => [m.key, m.label])).toEqual([
      ['2025-02', '2月 TODO'],
      ['2025-03', '3月 TODO'],
      ['2025-04', '4月 TODO'],
      ['2026-01', '1月 TODO'],
      ['no-date', '日付なし'],
    ]);
    const days = groups.flatMap((m) => m.days.map((d) => [d.key, d.label, d.isToday, d.isPast, d.openCount, d.todos.map((t) => t.id)]));
    expect(days).toEqual([
      ['2025-02-27', '2月27日 (木)', false, true, 1, ['feb']],
      // The same day written two ways: two sections under one label; ties keep their order.
      ['2025-03-01', 'TODAY', true, false, 1, ['t0', 't0b']],
      ['2025-03-01T09:00', 'TODAY', true, false, 1, ['t9']],
      ['2025-03-02', '明日', false, false, 1, ['tomorrow']],
      ['2025-04-03', '4月3日 (木)', false, false, 1, ['apr']],
      ['2026-01-05', '2026年1月5日 (月)', false, false, 1, ['next-year']],
      ['no-date', '日付なし', false, false, 3, ['nodate-1', 'bad', 'nodate-2']],
    ]);
  });

  it('two dates of another day, with and without a time: two sections, one label', () => {
    const groups = groupTodos([todo('b', '2025-03-05T09:00'), todo('a', '2025-03-05')], now);
    expect(groups).toHaveLength(1);
    expect(groups[0].label).toBe('3月 TODO');
    expect(groups[0].days.map((d) => [d.key, d.label])).toEqual([['2025-03-05', '3月5日 (水)'], ['2025-03-05T09:00', '3月5日 (水)']]);
  });
});
