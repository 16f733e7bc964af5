import type { SessionRow } from '../../../api/records';
import { UNTITLED_SESSION, displayedMode, shortDuration, modeLabel, sessionStatus } from '../../../lib/sessionRow';
import { dayEntryTime, dayHeading, resultTime } from '../lib/calendar';
import { ReadFailed, Spinner } from '../../../ui';
import type { Read } from '../../../api/query';

const rowClass = 'flex w-full flex-col items-start gap-0.5 rounded-ds-sm px-3 py-2 text-left hover:bg-text-primary/5';

export function DayList({ day, sessions, onOpen }: { day: Date; sessions: SessionRow[]; onOpen: (id: string) => void }) {
  return (
    <section aria-label="選択した日のセッション" className="rounded-card border border-border-light bg-bg-card p-4 shadow-ds-xs">
      <h2 className="mb-2 flex items-baseline gap-2 text-ds-base font-semibold">
        {dayHeading(day)}
        {sessions.length > 0 && <span className="text-ds-xs font-normal text-teal">{sessions.length}件</span>}
      </h2>
      {sessions.length === 0 ? (
        <p className="py-4 text-center text-ds-sm text-text-secondary">セッションがありません</p>
      ) : (
        <ul>
          {sessions.map((s) => {
            const label = s.mode ? modeLabel(displayedMode(s)) : null;
            return (
              <li key={s.id}>
                <button type="button" className={rowClass} onClick={() => onOpen(s.id)}>
                  <span className="text-ds-sm font-medium">{s.title || '無題'}</span>
                  <span className="flex gap-2 text-ds-xs text-text-secondary">
                    <span className="font-numeric">{dayEntryTime(s)}</span>
                    {label && <span>{label}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export function SearchResults({
  query, search, onOpen,
}: { query: string; search: Read<SessionRow[]>; onOpen: (id: string) => void }) {
  const list = search.data ?? [];
  const searching = search.status === 'pending' || (search.fetching && search.status !== 'failed');
  return (
    <section aria-label="検索結果" className="rounded-card border border-border-light bg-bg-card p-4 shadow-ds-xs">
      <h2 className="mb-2 flex items-baseline gap-2 text-ds-base font-semibold">
        検索結果
        {!searching && search.status === 'data' && <span className="text-ds-xs font-normal text-teal">{list.length}件</span>}
      </h2>
      {searching ? (
        <Spinner size="small" className="py-6" />
      ) : search.status === 'failed' ? (
        <ReadFailed read={search} title="検索できませんでした" />
      ) : list.length === 0 ? (
        <p className="py-6 text-center text-ds-sm text-text-secondary">「{query}」に一致するセッションが見つかりません</p>
      ) : (
        <ul>
          {list.map((s) => {
            const duration = shortDuration(s.durationSec);
            return (
              <li key={s.id}>
                <button type="button" className={rowClass} onClick={() => onOpen(s.id)}>
                  <span className="text-ds-sm font-medium">{s.title || UNTITLED_SESSION}</span>
                  <span className="flex flex-wrap gap-2 text-ds-xs text-text-secondary">
                    <span className="font-numeric">{resultTime(s.createdAt)}</span>
                    {duration && <span className="font-numeric">{duration}</span>}
                    <span>{modeLabel(displayedMode(s)) || '不明'}</span>
                    {s.status && <span>{sessionStatus(s.status).label}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
