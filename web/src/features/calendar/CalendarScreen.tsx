import { useUIStore } from '../../stores/uiStore';
import { PageHeading } from '../../shell/PageHeading';
import { clock } from '../../lib/clock';
import { Button, ReadFailed, SearchBox } from '../../ui';
import { dayKey } from './lib/calendar';
import { useCalendar } from './hooks/useCalendar';
import { MonthGrid } from './components/MonthGrid';
import { DayList, SearchResults } from './components/SessionButtons';

/** The calendar section: sessions by month and day, and a search whose results replace them. */
export function CalendarScreen() {
  const c = useCalendar();
  const selectSession = useUIStore((s) => s.selectSession);
  return (
    <div className="flex flex-col gap-4 p-6" data-testid="calendar">
      <PageHeading className="font-display text-2xl font-semibold">カレンダー</PageHeading>
      <form
        role="search"
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          c.runSearch();
        }}
      >
        <SearchBox type="text" label="セッションを検索" placeholder="セッションを検索..." height="h-10" value={c.query} onChange={c.setQuery} />
        {c.search !== null ? (
          <Button variant="secondary" onClick={c.clearSearch}>
            クリア
          </Button>
        ) : (
          <Button type="submit" disabled={c.query.trim() === ''}>
            検索
          </Button>
        )}
      </form>
      {c.search !== null ? (
        <SearchResults query={c.query} search={c.search} onOpen={selectSession} />
      ) : (
        <>
          <ReadFailed read={c.month} title="カレンダーを読み込めませんでした" />
          <MonthGrid
            shownMonth={c.shownMonth}
            today={clock.date()}
            selectedDay={c.selectedDay}
            byDay={c.byDay}
            monthCount={c.monthSessions.length}
            loading={c.month.fetching}
            onSelectDay={c.setSelectedDay}
            onPrevious={c.showPreviousMonth}
            onNext={c.showNextMonth}
          />
          {/* Without the month's sessions the day list could only claim there are none. */}
          {c.month.status !== 'failed' && <DayList day={c.selectedDay} sessions={c.byDay.get(dayKey(c.selectedDay)) ?? []} onOpen={selectSession} />}
        </>
      )}
    </div>
  );
}
