// What the shell does for menu items, tray items and in-window shortcuts.
import { emit, invoke, openExternalHttpUrl } from '../bridge';
import { createSession } from '../api/operations';
import { SUPPORT_URL } from '../config';
import { clock } from '../lib/clock';
import { format } from 'date-fns';
import { useUIStore, type SectionId } from '../stores/uiStore';
import { useRecordingStore } from '../stores/recordingStore';
import { folderForNewSession } from '../stores/meetingSpaceStore';
import type { ShortcutAction } from './keymap';

export function closePane(): void {
  const ui = useUIStore.getState();
  if (ui.isSearchOpen) ui.setSearchOpen(false);
  else if (ui.selectedSessionId !== null) ui.clearSelectedSession();
}

export function toggleSearch(): void {
  const ui = useUIStore.getState();
  ui.setSearchOpen(!ui.isSearchOpen);
}

export function openSection(section: SectionId): void {
  useUIStore.getState().setActiveSection(section);
}

export function meetingTitle(now: Date): string {
  return `会議 ${format(now, 'M/d HH:mm')}`;
}

let meetingStartInFlight = false;

/** Quick start of a meeting recording; a second trigger during a start does nothing. */
export async function startMeetingRecording(): Promise<void> {
  const rec = useRecordingStore.getState();
  if (rec.status !== 'idle' || meetingStartInFlight) return;
  meetingStartInFlight = true;
  try {
    await invoke('check_microphone_permission');
    const folderId = await folderForNewSession();
    const session = await createSession(meetingTitle(clock.date()), undefined, 'meeting', undefined, { folderId });
    const sessionId = String(session?.id ?? '');
    const store = useRecordingStore.getState();
    store.reset();
    useRecordingStore.setState({ status: 'starting', sessionId, sessionMode: 'meeting', error: null });
    useUIStore.getState().selectSession(sessionId);
    await invoke('start_recording', {
      sessionId,
      mode: useRecordingStore.getState().mode,
      captureSystem: true,
      deviceIndex: null,
    });
    useRecordingStore.getState().setStatus('recording');
  } catch (e) {
    useRecordingStore.setState({ error: String(e), status: 'idle', sessionId: null });
  } finally {
    meetingStartInFlight = false;
  }
}

/** Alt+R and the tray's record/stop entries: start when idle, ask for a stop when running. */
export function toggleRecording(): void {
  const status = useRecordingStore.getState().status;
  if (status === 'idle') void startMeetingRecording();
  else if (status === 'recording' || status === 'paused') void emit('overlay-control', { action: 'stop' });
}

const NAV_IDS = new Set(['nav_home', 'nav_sessions', 'nav_ai', 'nav_calendar', 'nav_insights', 'nav_todo', 'nav_import']);

export function handleMenuAction(id: unknown): void {
  if (typeof id !== 'string') return;
  const ui = useUIStore.getState();
  if (NAV_IDS.has(id)) {
    openSection(id.slice(4) as SectionId);
    return;
  }
  switch (id) {
    case 'settings': openSection('settings'); break;
    case 'new_recording': void startMeetingRecording(); break;
    case 'close_pane': closePane(); break;
    case 'search': toggleSearch(); break;
    case 'toggle_sidebar': ui.toggleSidebar(); break;
    case 'help_tutorial':
    case 'help_shortcuts': ui.setTutorialOpen(true); break;
    case 'help_support':
    case 'help_feedback': openExternalHttpUrl(SUPPORT_URL).catch(() => undefined); break;
    case 'new_translation':
      if (useRecordingStore.getState().status === 'idle') openSection('home');
      break;
    case 'import_audio': openSection('import'); break;
    case 'toggle_recording': toggleRecording(); break;
    default: break;
  }
}

export function runShortcut(action: ShortcutAction): void {
  switch (action.type) {
    case 'toggleSidebar': useUIStore.getState().toggleSidebar(); break;
    case 'section': openSection(action.section); break;
    case 'closePane': handleMenuAction('close_pane'); break;
    case 'newRecording': void startMeetingRecording(); break;
    case 'toggleSearch': toggleSearch(); break;
    case 'escape': closePane(); break;
  }
}
