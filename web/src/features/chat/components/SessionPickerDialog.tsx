import { useEffect, useRef, useState } from 'react';
import { Search } from 'lucide-react';
import { getSessions, searchSessions } from '../../../api/operations';
import { useRead, type Read } from '../../../api/query';
import { useUIStore } from '../../../stores/uiStore';
import { Modal, ReadFailed } from '../../../ui';
import { useChatStore } from '../chatStore';
import { pickerLine, type ChatSession } from '../lib/labels';

export const PICKER_SEARCH_DELAY_MS = 300;

const sessionsIn = (list: unknown): ChatSession[] =>
  Array.isArray(list) ? list.filter((s): s is ChatSession => typeof s?.id === 'string') : [];

/** The recently viewed sessions the chat knows, then the newest ten, without repeats; and the read of the ten. */
function useRecent(): { sessions: ChatSession[]; read: Read<ChatSession[]> } {
  const recentIds = useUIStore((s) => s.recentViewedSessionIds);
  const known = useChatStore((s) => s.sessions);
  const read = useRead(['sessions', 'chat', 10], async () => sessionsIn((await getSessions(undefined, undefined, undefined, 10)).items));
  const loaded = read.data;
  useEffect(() => {
    if (loaded) useChatStore.getState().remember(loaded);
  }, [loaded]);
  const first = recentIds.map((id) => known[id]).filter((s): s is ChatSession => Boolean(s));
  const seen = new Set(first.map((s) => s.id));
  return { sessions: [...first, ...(loaded ?? []).filter((s) => !seen.has(s.id))], read };
}

/** The search of `query`, PICKER_SEARCH_DELAY_MS after its last change; `typing`: not asked yet. */
function useSearch(query: string): { read: Read<ChatSession[]>; typing: boolean } {
  const [asked, setAsked] = useState('');
  useEffect(() => {
    const t = setTimeout(() => setAsked(query.trim()), PICKER_SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [query]);
  const read = useRead(['search', 'sessions', asked], async () => sessionsIn((await searchSessions(asked)).items), { enabled: asked !== '' });
  return { read, typing: asked !== query.trim() };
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
  const { sessions: recent, read: recentRead } = useRecent();
  const { read: search, typing } = useSearch(query);
  const results = search.data ?? [];
  // Typed but not yet asked, or asked and not answered.
  const searching = typing || search.status === 'pending';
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
                <ReadFailed read={recentRead} title="最近のセッションを読み込めませんでした" className="mx-1" />
                <ul>
                  {recent.map((s) => (
                    <Entry key={s.id} session={s} onChoose={choose} />
                  ))}
                </ul>
              </>
            ) : !typing && search.status === 'failed' ? (
              <ReadFailed read={search} title="検索できませんでした" className="mx-1" />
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
