import { FileText } from 'lucide-react';
import { useUIStore } from '../../../stores/uiStore';
import { useChatStore } from '../chatStore';
import { sessionLabel } from '../lib/labels';

/** Opens the session in the sessions section. */
export function openSession(id: string) {
  const ui = useUIStore.getState();
  ui.selectSession(id);
  ui.setActiveSection('sessions');
}

/** A referenced session: its date and title; a click opens it. */
export function SessionChip({ id }: { id: string }) {
  const session = useChatStore((s) => s.sessions[id]);
  const label = sessionLabel(session, id);
  return (
    <button
      type="button"
      onClick={() => openSession(id)}
      title={session?.title ?? undefined}
      className="inline-flex max-w-full items-center gap-1 rounded-pill border border-border-medium bg-bg-secondary px-2 py-0.5 text-ds-xs text-text-secondary hover:border-teal hover:text-teal-dark"
    >
      <FileText className="h-3 w-3 flex-none" aria-hidden />
      <span className="truncate">{label}</span>
    </button>
  );
}
