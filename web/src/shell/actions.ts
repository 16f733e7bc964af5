// What the shell does for menu items, tray items and in-window shortcuts.
import { emit, invoke, openExternalHttpUrl } from '../bridge';
import { SUPPORT_URL } from '../config';
import { useUIStore, type SectionId } from '../stores/uiStore';
import { useRecordingStore } from '../stores/recordingStore';
import { startMeetingRecording } from '../features/recording/start';
import { startHomeRecording } from '../features/home/hooks/homeChoices';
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

/**
 * Alt+R and the tray's record/stop entries: start what the home screen's record button
 * would start when idle, ask for a stop when running.
 */
export function toggleRecording(): void {
  const status = useRecordingStore.getState().status;
  if (status === 'idle') void startHomeRecording();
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
