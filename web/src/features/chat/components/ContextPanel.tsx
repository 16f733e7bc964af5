import type { ReactNode } from 'react';
import { useUIStore } from '../../../stores/uiStore';
import { ReadFailure } from '../../../ui';
import { useChatStore } from '../chatStore';
import { sessionLabel } from '../lib/labels';
import { contextLabel } from '../lib/scope';
import { CHAT_SUGGESTIONS } from '../lib/suggestions';
import { openSession } from './SessionChip';

function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-ds-xs font-semibold uppercase tracking-wide text-text-tertiary">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

const row = 'w-full truncate rounded-ds-sm px-2.5 py-1.5 text-left text-ds-sm hover:bg-text-primary/5 disabled:cursor-not-allowed disabled:opacity-50';

/** The side panel: the context, candidates, referenced sessions and suggestions. */
export function ContextPanel({ onPick, onSuggestion }: { onPick: () => void; onSuggestion: (prompt: string) => void }) {
  const mode = useUIStore((s) => s.aiContextMode);
  const contextId = useUIStore((s) => s.aiContextSessionId);
  const state = useChatStore((s) => s.conversationState);
  const candidates = useChatStore((s) => s.candidates);
  const candidatesFailure = useChatStore((s) => s.candidatesFailure);
  const sessions = useChatStore((s) => s.sessions);
  const messages = useChatStore((s) => s.messages);
  const sending = useChatStore((s) => s.sending);
  const chooseContext = useChatStore((s) => s.chooseContext);
  const label = contextLabel({
    contextMode: mode,
    contextSessionId: contextId,
    conversationState: state,
    candidates,
    titleOf: (id) => sessions[id]?.title,
  });
  const referenced = [...new Set(messages.flatMap((m) => m.sessionRefs ?? []))];
  return (
    <aside data-testid="chat-context" className="flex w-64 flex-none flex-col gap-6 overflow-y-auto border-l border-border-light bg-bg-secondary px-4 py-5">
      <Section
        title="文脈"
        action={
          <button type="button" onClick={onPick} className="text-ds-xs font-medium text-teal-dark hover:underline">
            変更
          </button>
        }
      >
        <p className="text-ds-sm" data-testid="chat-context-label">
          {label}
        </p>
      </Section>
      <Section title="候補セッション">
        {candidatesFailure && <ReadFailure title="候補セッションを読み込めませんでした" error={candidatesFailure.error} onRetry={candidatesFailure.retry} />}
        {candidates.length === 0 ? (
          candidatesFailure ? null : 
          <p className="text-ds-xs text-text-tertiary">入力内容に合わせて候補を提案します</p>
        ) : (
          <ul className="flex flex-col" data-testid="chat-candidates">
            {candidates.slice(0, 6).map((c) => (
              <li key={c.id}>
                <button type="button" className={row} title={c.title ?? undefined} onClick={() => chooseContext(c)}>
                  {sessionLabel(sessions[c.id] ?? c, c.id)}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
      {referenced.length > 0 && (
        <Section title="参照セッション">
          <ul className="flex flex-col" data-testid="chat-referenced">
            {referenced.map((id) => (
              <li key={id}>
                <button type="button" className={row} onClick={() => openSession(id)}>
                  {sessionLabel(sessions[id], id)}
                </button>
              </li>
            ))}
          </ul>
        </Section>
      )}
      <Section title="提案">
        <div className="flex flex-col gap-1">
          {CHAT_SUGGESTIONS.map((s) => (
            <button key={s.label} type="button" className={row} disabled={sending} onClick={() => onSuggestion(s.prompt)}>
              {s.label}
            </button>
          ))}
        </div>
      </Section>
    </aside>
  );
}
