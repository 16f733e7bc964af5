import { useMemo, useState } from 'react';
import { addMonths, startOfDay, startOfMonth } from 'date-fns';
import { getSessions, searchSessions } from '../../../api/operations';
import { useRead } from '../../../api/query';
import type { SessionRow } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { normalizeSession } from '../../../lib/sessionRow';
import { MONTH_LIMIT, monthRange, sessionsByDay } from '../lib/calendar';

const NONE: SessionRow[] = [];

/**
 * The calendar's state. The shown month and the last search are each one read: a reply
 * for a month no longer shown, or a search cleared or replaced since, is dropped. A
 * failed read or search is told in place, with a retry.
 */
export function useCalendar() {
  const [shownMonth, setShownMonth] = useState(() => startOfMonth(clock.date()));
  const [selectedDay, setSelectedDay] = useState(() => startOfDay(clock.date()));
  const [query, setQuery] = useState('');
  // The query of the search shown; null while the calendar is shown.
  const [searched, setSearched] = useState<string | null>(null);

  const { from, to } = monthRange(shownMonth);
  const month = useRead(['sessions', 'month', from, to], async () =>
    (await getSessions(undefined, from, to, MONTH_LIMIT)).items.map(normalizeSession),
  );
  const search = useRead(
    ['search', 'sessions', searched],
    async () => ((await searchSessions(searched ?? '')).items ?? []).map(normalizeSession),
    { enabled: searched !== null },
  );
  const monthSessions = month.data ?? NONE;
  const byDay = useMemo(() => sessionsByDay(monthSessions), [monthSessions]);

  const runSearch = () => {
    const q = query.trim();
    if (!q) setSearched(null);
    else if (q === searched) search.retry();
    else setSearched(q);
  };

  return {
    shownMonth,
    showPreviousMonth: () => setShownMonth((m) => addMonths(m, -1)),
    showNextMonth: () => setShownMonth((m) => addMonths(m, 1)),
    monthSessions,
    byDay,
    selectedDay,
    setSelectedDay,
    month,
    query,
    setQuery,
    search: searched === null ? null : search,
    runSearch,
    clearSearch: () => {
      setQuery('');
      setSearched(null);
    },
  };
}
