import { useEffect, useMemo, useRef, useState } from 'react';
import { addMonths, startOfDay, startOfMonth } from 'date-fns';
import { getSessions, searchSessions } from '../../../api/operations';
import { errorMessage } from '../../../api/errors';
import type { SessionRow } from '../../../api/records';
import { clock } from '../../../lib/clock';
import { normalizeSession } from '../../../lib/sessionRow';
import { MONTH_LIMIT, monthRange, sessionsByDay } from '../lib/calendar';

/**
 * The calendar's state. A month's reply is applied only while that month is shown, and
 * a search's results only while it is the last search and not cleared since. A failed
 * month read keeps the list it had; a failed read or search is told, with a retry.
 */
export function useCalendar() {
  const [shownMonth, setShownMonth] = useState(() => startOfMonth(clock.date()));
  const [monthSessions, setMonthSessions] = useState<SessionRow[]>([]);
  const [selectedDay, setSelectedDay] = useState(() => startOfDay(clock.date()));
  const [loading, setLoading] = useState(false);
  const [monthError, setMonthError] = useState<string | null>(null);
  const [monthReads, setMonthReads] = useState(0);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SessionRow[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const searchSeq = useRef(0);

  useEffect(() => {
    let current = true;
    const { from, to } = monthRange(shownMonth);
    setLoading(true);
    setMonthError(null);
    getSessions(undefined, from, to, MONTH_LIMIT)
      .then(
        (page) => current && setMonthSessions(page.items.map(normalizeSession)),
        (e: unknown) => current && setMonthError(errorMessage(e)),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [shownMonth, monthReads]);

  const byDay = useMemo(() => sessionsByDay(monthSessions), [monthSessions]);

  const runSearch = async () => {
    const seq = ++searchSeq.current;
    const q = query.trim();
    setSearchError(null);
    if (!q) {
      setResults(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    let failure: string | null = null;
    const items = await searchSessions(q).then(
      (r) => r.items ?? [],
      (e: unknown) => {
        failure = errorMessage(e);
        return [];
      },
    );
    if (seq !== searchSeq.current) return;
    setResults(items.map(normalizeSession));
    setSearchError(failure);
    setSearching(false);
  };

  const clearSearch = () => {
    searchSeq.current++;
    setQuery('');
    setResults(null);
    setSearchError(null);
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
    monthError,
    retryMonth: () => setMonthReads((n) => n + 1),
    query,
    setQuery,
    results,
    searching,
    searchError,
    runSearch,
    clearSearch,
  };
}
