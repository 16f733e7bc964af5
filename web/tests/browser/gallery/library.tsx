// The library's stores, session cards and the save-to-folder dialog as the shell hosts
// it, over the stand-in backend. The test queues sessions with window.__library.queue
// (the stop pipeline's step); data-section and data-selected show where the user lands.
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/styles/index.css';
import { bootstrapUser, getSessions } from '../../../src/api/operations';
import { SaveToFolderDialog } from '../../../src/features/library/SaveToFolderDialog';
import { normalizeSession } from '../../../src/lib/sessionRow';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { SessionCard } from '../../../src/ui';

async function load() {
  const { accountId = null } = await bootstrapUser();
  meetingSpaceStore.getState().setCurrentAccount(accountId);
  useSessionStore.getState().setCurrentAccount(accountId);
  await meetingSpaceStore.getState().syncLibrary();
  const page = await getSessions(undefined, undefined, undefined, 100);
  useSessionStore.getState().setSessions(page.items.map(normalizeSession));
  document.body.dataset.ready = 'true';
}

declare global {
  interface Window {
    __library: { queue: (id: string) => void };
  }
}
window.__library = { queue: (id) => meetingSpaceStore.getState().queuePendingSession(id) };

function Fixture() {
  const sessions = useSessionStore((s) => s.sessions);
  const section = useUIStore((s) => s.activeSection);
  const selected = useUIStore((s) => s.selectedSessionId);
  useEffect(() => void load(), []);
  return (
    <div className="flex h-screen flex-col gap-2 overflow-y-auto p-8 text-text-primary" data-testid="library-fixture" data-section={section} data-selected={selected ?? ''}>
      <div className="flex max-w-xl flex-col gap-2">
        {sessions.map((s) => (
          <SessionCard key={s.id} session={s} onClick={(row) => useUIStore.getState().selectSession(row.id)} active={s.id === selected} />
        ))}
      </div>
      <SaveToFolderDialog />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Fixture />);
