import { BarChart3, Calendar, Home, Library, ListTodo, Settings, Sparkles, Upload, type LucideIcon } from 'lucide-react';
import { useRecordingStore } from '../stores/recordingStore';
import { useUIStore, type SectionId } from '../stores/uiStore';

export interface SectionEntry {
  id: SectionId;
  label: string;
  key: string;
  icon: LucideIcon;
}

/** Sidebar order; a null entry is the separator. */
export const SIDEBAR_SECTIONS: (SectionEntry | null)[] = [
  { id: 'home', label: 'ホーム', key: '1', icon: Home },
  { id: 'sessions', label: 'ライブラリ', key: '2', icon: Library },
  { id: 'calendar', label: 'カレンダー', key: '4', icon: Calendar },
  { id: 'ai', label: 'AI', key: '3', icon: Sparkles },
  { id: 'todo', label: 'TODO', key: '6', icon: ListTodo },
  { id: 'insights', label: 'インサイト', key: '5', icon: BarChart3 },
  null,
  { id: 'import', label: 'インポート', key: '7', icon: Upload },
  { id: 'settings', label: '設定', key: '8', icon: Settings },
];

export const SECTION_BY_ID = Object.fromEntries(
  SIDEBAR_SECTIONS.filter((s): s is SectionEntry => s !== null).map((s) => [s.id, s]),
) as Record<SectionId, SectionEntry>;

/** The sections beside which an open session shows in the detail pane. */
export const DETAIL_SECTIONS: ReadonlySet<SectionId> = new Set<SectionId>(['home', 'sessions', 'calendar']);

/**
 * Whether session `id` shows in the detail pane beside `section`. The session a recording
 * runs for stays closed beside home until the recording ends: the home column keeps its
 * width, and the button that stops is where it was pressed.
 */
export const detailShownBeside = (section: SectionId, id: string | null, recordingSessionId: string | null) =>
  id !== null && DETAIL_SECTIONS.has(section) && !(section === 'home' && id === recordingSessionId);

/** The session a recording runs for (from its start to the end of its stop), or null. */
export const recordingSessionOf = (s: { status: string; sessionId: string | null }) => (s.status === 'idle' ? null : s.sessionId);

/** Whether the open session shows in the detail pane beside the active section. */
export function useShowsDetail(): boolean {
  const recording = useRecordingStore(recordingSessionOf);
  return useUIStore((s) => detailShownBeside(s.activeSection, s.selectedSessionId, recording));
}
