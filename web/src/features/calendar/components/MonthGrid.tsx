import { isSameDay, isSameMonth } from 'date-fns';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import type { SessionRow } from '../../../api/records';
import { Spinner } from '../../../ui';
import { WEEKDAY_NAMES, dayKey, monthHeading, monthWeeks } from '../lib/calendar';

interface MonthGridProps {
  shownMonth: Date;
  today: Date;
  selectedDay: Date;
  byDay: Map<string, SessionRow[]>;
  monthCount: number;
  loading: boolean;
  onSelectDay: (day: Date) => void;
  onPrevious: () => void;
  onNext: () => void;
}

// Saturday's blue, dark enough to read on the card and on the selected day.
const SATURDAY = 'text-blue-700 dark:text-blue-400';
const weekdayTone = (weekday: number) => (weekday === 0 ? 'text-error' : weekday === 6 ? SATURDAY : 'text-text-secondary');

export function MonthGrid({ shownMonth, today, selectedDay, byDay, monthCount, loading, onSelectDay, onPrevious, onNext }: MonthGridProps) {
  return (
    <section aria-label="カレンダー" className="rounded-card border border-border-light bg-bg-card p-4 shadow-ds-xs">
      <header className="mb-3 flex items-center justify-between">
        <button type="button" aria-label="前の月" title="前の月" className="rounded-ds-sm p-1.5 text-text-secondary hover:bg-text-primary/5" onClick={onPrevious}>
          <ChevronLeft className="h-5 w-5" aria-hidden />
        </button>
        <h2 className="flex items-baseline gap-2 text-ds-base font-semibold" data-testid="month-heading">
          {monthHeading(shownMonth)}
          {monthCount > 0 && <span className="text-ds-xs font-normal text-teal">{monthCount}件</span>}
        </h2>
        <button type="button" aria-label="次の月" title="次の月" className="rounded-ds-sm p-1.5 text-text-secondary hover:bg-text-primary/5" onClick={onNext}>
          <ChevronRight className="h-5 w-5" aria-hidden />
        </button>
      </header>
      <div className="grid grid-cols-7 gap-1" role="grid" aria-label={monthHeading(shownMonth)}>
        <div role="row" className="contents">
          {WEEKDAY_NAMES.map((name, i) => (
            <div key={name} role="columnheader" className={`py-1 text-center text-ds-xs font-medium ${weekdayTone(i)}`}>
              {name}
            </div>
          ))}
        </div>
        {monthWeeks(shownMonth).map((week) => (
          <div key={dayKey(week[0])} role="row" className="contents">
            {week.map((day) => {
              const key = dayKey(day);
              const count = byDay.get(key)?.length ?? 0;
              const selected = isSameDay(day, selectedDay);
              const isToday = isSameDay(day, today);
              return (
                <button
                  key={key}
                  type="button"
                  role="gridcell"
                  aria-selected={selected}
                  data-day={key}
                  className={`flex h-16 flex-col items-center rounded-ds-sm pt-1.5 transition-colors ${
                    selected ? 'bg-teal-light dark:bg-teal/20' : 'hover:bg-text-primary/5'
                  } ${isSameMonth(day, shownMonth) ? '' : 'opacity-30'}`}
                  onClick={() => onSelectDay(day)}
                >
                  {/* Named by the whole date and count; the figures shown are part of it. */}
                  <span className="sr-only">{`${day.getMonth() + 1}月${day.getDate()}日${count > 0 ? ` ${count}件` : ''}`}</span>
                  <span
                    aria-hidden
                    className={`flex h-7 w-7 items-center justify-center rounded-full font-numeric text-ds-sm ${
                      isToday ? 'bg-teal font-bold text-white' : day.getDay() === 0 ? 'text-error' : day.getDay() === 6 ? SATURDAY : ''
                    }`}
                  >
                    {day.getDate()}
                  </span>
                  {count > 0 && <span aria-hidden className="mt-auto pb-1 font-numeric text-[10px] text-teal">{count}</span>}
                </button>
              );
            })}
          </div>
        ))}
      </div>
      {loading && <Spinner size="small" className="mt-3" />}
    </section>
  );
}
