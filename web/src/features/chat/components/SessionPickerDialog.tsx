import { useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { getSessions, searchSessions } from '../../../api/operations';
import { useUIStore } from '../../../stores/uiStore';
import { Modal } from '../../../ui';
import { useChatStore } from '../chatStore';
import { pickerLine, type ChatSession } from '../lib/labels';

export const PICKER_SEARCH_DELAY_MS = 300;

const sessionsIn = (list: unknown): ChatSession[] =>
  Array.isArray(list) ? list.filter((s): s is ChatSession => typeof s?.id === 'string') : [];

/** The recently viewed sessions the chat knows, then the newest ten, without repeats. */
function useRecent(): ChatSession[] {
  const recentIds = useUIStore((s) => s.recentViewedSessionIds);
  const known = useChatStore((s) => s.sessions);
  const [loaded, setLoaded] = useState<ChatSession[]>([]);
  useEffect(() => {
    let live = true;
    getSessions(undefined, undefined, undefined, 10).then(
      (page) => {
        if (!live) return;
        const items = sessionsIn(page.items);
        useChatStore.getState().remember(items);
        setLoaded(items);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const first = recentIds.map((id) => known[id]).filter((s): s is ChatSession => Boolean(s));
  const seen = new Set(first.map((s) => s.id));
  return [...first, ...loaded.filter((s) => !seen.has(s.id))];
}

function useSearch(query: string): { results: ChatSession[]; searching: boolean } {
  const [results, setResults] = useState<ChatSession[]>([]);
  const [searching, setSearching] = useState(false);
  useEffect(() => {
    const q = query.trim();
    if (q === '') return;
    let live = true;
    setSearching(true);
    const t = setTimeout(() => {
      searchSessions(q).then(
        (r) => live && setResults(sessionsIn(r.items)),
        () => live && setResults([]),
      ).finally(() => live && setSearching(false));
    }, PICKER_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [query]);
  return { results, searching };
}

function Entry({ session, onChoose }: { session: ChatSession; onChoose: (s: ChatSession) => void }) {
  const line = pickerLine(session);
  return (
    <li>
      <button type="button" onClick={() => onChoose(session)} className="flex w-full flex-col rounded-ds-sm px-3 py-2 text-left hover:bg-text-primary/5">
        <span className="truncate text-ds-sm font-medium">{session.title || '無題'}</span>
        {line !== '' && <span className="text-ds-xs text-text-tertiary">{line}</span>}
      </button>
    </li>
  );
}

/** Chooses the session the chat is about, or all of them. */
export function SessionPickerDialog({ onClose }: { onClose: () => void }) {
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const recent = useRecent();
  const { results, searching } = useSearch(query);
  useEffect(() => field.current?.focus(), []);
  const choose = (s: ChatSession) => {
    useChatStore.getState().chooseContext(s);
    onClose();
  };
  const all = () => {
    useUIStore.getState().clearAiContext();
    onClose();
  };
  const hasQuery = query.trim() !== '';
  return (
    <Modal placement="top" onEscape={onClose} onBackdropPress={onClose} className="max-h-[70vh] max-w-md" testId="session-picker">
      {({ labelId }) => (
        <>
          <h2 id={labelId} className="sr-only">
            セッションを選択
          </h2>
          <div className="flex items-center gap-2 border-b border-border-light px-4 py-3">
            <Search className="h-4 w-4 text-text-tertiary" aria-hidden />
            <input
              ref={field}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              placeholder="セッションを検索..."
              aria-label="セッションを検索"
              style={{ boxShadow: 'none' }}
              className="flex-1 bg-transparent text-ds-base outline-none placeholder:text-text-tertiary"
            />
          </div>
          <div className="overflow-y-auto p-2">
            <button type="button" onClick={all} className="w-full rounded-ds-sm px-3 py-2 text-left text-ds-sm font-medium text-teal-dark hover:bg-text-primary/5">
              すべてのセッション
            </button>
            {!hasQuery ? (
              <>
                <h3 className="px-3 pb-1 pt-3 text-ds-xs font-semibold text-text-tertiary">最近のセッション</h3>
                <ul>
                  {recent.map((s) => (
                    <Entry key={s.id} session={s} onChoose={choose} />
                  ))}
                </ul>
              </>
            ) : searching ? (
              <p className="px-3 py-4 text-ds-sm text-text-tertiary">検索中...</p>
            ) : results.length === 0 ? (
              <p className="px-3 py-4 text-ds-sm text-text-tertiary">見つかりませんでした</p>
            ) : (
              <ul>
                {results.map((s) => (
                  <Entry key={s.id} session={s} onChoose={choose} />
                ))}
              </ul>
            )}
          </div>
        </>
      )}
    </Modal>
  );
}
