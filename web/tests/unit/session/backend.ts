// What the detail pane's tests share: the stores back at their start, and a fake shell
// whose backend answers one session (routes can be added or replaced).
import { resetAutoTitles } from '../../../src/features/session/hooks/useSessionDetailData';
import { usePlaybackStore } from '../../../src/features/session/stores/playbackStore';
import { useSummaryConsentStore } from '../../../src/features/session/stores/summaryPrefs';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { resetGenerations } from '../../../src/stores/generationStore';
import { installFakeShell, respond, type ApiHandler } from '../harness';
import { signInAs } from '../harness/account';

/** The account the detail's tests are signed in as. */
export const ACCOUNT = 'alice';

export function resetDetailStores(): void {
  signInAs(ACCOUNT);
  resetAutoTitles();
  resetGenerations();
  usePlaybackStore.setState({ currentTimeMs: 0, pendingJump: null });
  useSummaryConsentStore.setState({ sessionIds: new Set() });
  useSessionStore.setState({ sessions: [], currentSession: null });
  meetingSpaceStore.setState({ spaces: [], sessionToSpace: {}, spaceNameFallback: {}, organizationChecked: {}, selectedDirectoryFilter: null } as never);
  useUIStore.setState({ selectedSessionId: null, activeSection: 'home' });
  useRecordingStore.getState().reset();
  useRecordingStore.getState().clearLastSession();
}

export const SESSION = {
  id: 's1',
  title: '週次定例',
  mode: 'meeting',
  status: 'finalized',
  createdAt: '2025-04-02T01:00:00Z',
  durationSec: 3725,
  tags: ['a'],
  isOwner: true,
  ownerUserId: 'alice',
};

/** A shell whose backend knows `session`, with nothing derived from it yet, and the session-events commands. */
export function detailShell(session: Record<string, unknown> = SESSION, routes: Record<string, ApiHandler> = {}) {
  const id = String(session.id);
  const shell = installFakeShell({
    'GET /folders': () => ({ folders: [] }),
    [`GET /sessions/${id}`]: () => session,
    [`GET /sessions/${id}/organization`]: () => ({ folderId: null, folderName: null }),
    [`GET /sessions/${id}/audio`]: () => ({ audioUrl: null }),
    [`GET /sessions/${id}/turns`]: () => ({ turns: [] }),
    ...Object.fromEntries(['summary_quick', 'summary', 'summary_v2', 'playlist', 'quiz'].map((t) => [`GET /sessions/${id}/artifacts/${t}`, () => respond(404, { error: 'artifact not found' })])),
    ...routes,
  });
  for (const cmd of ['connect_session_events', 'disconnect_session_events', 'subscribe_session', 'unsubscribe_session'] as const) {
    shell.handle(cmd, () => null);
  }
  return shell;
}

/** The session-events commands sent so far, with their session ids. */
export const eventCommands = (shell: ReturnType<typeof installFakeShell>) =>
  shell.calls.filter((c) => c.cmd.includes('session')).filter((c) => !c.cmd.startsWith('api_')).map((c) => (c.args.sessionId ? `${c.cmd} ${String(c.args.sessionId)}` : c.cmd));
