import { useEffect, useMemo, useRef, useState } from 'react';
import { addMonths, startOfDay, startOfMonth } from 'date-fns';
import { getSessions, searchSessions } from '../../../api/operations';
import type { SessionRow } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { normalizeSession } from '../../../lib/sessionRow';
import { MONTH_LIMIT, monthRange, sessionsByDay } from '../lib/calendar';

/**
 * The calendar's state. A month's reply is applied only while that month is shown, and
 * a search's results only while it is the last search and not cleared since.
 */
export function useCalendar() {
  const [shownMonth, setShownMonth] = useState(() => startOfMonth(clock.date()));
  const [monthSessions, setMonthSessions] = useState<SessionRow[]>([]);
  const [selectedDay, setSelectedDay] = useState(() => startOfDay(clock.date()));
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SessionRow[] | null>(null);
  const [searching, setSearching] = useState(false);
  const searchSeq = useRef(0);

  useEffect(() => {
    let current = true;
    const { from, to } = monthRange(shownMonth);
    setLoading(true);
    getSessions(undefined, from, to, MONTH_LIMIT)
      .then(
        (page) => current && setMonthSessions(page.items.map(normalizeSession)),
        () => undefined,
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [shownMonth]);

  const byDay = useMemo(() => sessionsByDay(monthSessions), [monthSessions]);

  const runSearch = async () => {
    const seq = ++searchSeq.current;
    const q = query.trim();
    if (!q) {
      setResults(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const items = await searchSessions(q).then(
      (r) => (Array.isArray(r.items) ? r.items : []),
      () => [],
    );
    if (seq !== searchSeq.current) return;
    setResults(items.map(normalizeSession));
    setSearching(false);
  };

  const clearSearch = () => {
    searchSeq.current++;
    setQuery('');
    setResults(null);
    setSearching(false);
  };

  return {
    shownMonth,
    showPreviousMonth: () => setShownMonth((m) => addMonths(m, -1)),
    showNextMonth: () => setShownMonth((m) => addMonths(m, 1)),
    monthSessions,
    byDay,
    selectedDay,
    setSelectedDay,
    loading,
    query,
    setQuery,
    results,
    searching,
    runSearch,
    clearSearch,
  };
}
