import type { SectionId } from '../stores/uiStore';

export const SECTION_BY_DIGIT: Record<string, SectionId> = {
  '1': 'home', '2': 'sessions', '3': 'ai', '4': 'calendar', '5': 'insights', '6': 'todo', '7': 'import', '8': 'settings',
};

export type ShortcutAction =
  | { type: 'toggleSidebar' }
  | { type: 'section'; section: SectionId }
  | { type: 'closePane' }
  | { type: 'newRecording' }
  | { type: 'toggleSearch' }
  | { type: 'escape' };

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
}

export { isEditableTarget } from '../ui/layers';

/** The shell's in-window shortcut for a key press, checked in order; keys compare as typed. */
export function shortcutFor(e: KeyLike, editable: boolean): ShortcutAction | null {
  const cmd = e.metaKey || e.ctrlKey;
  if (e.metaKey && e.ctrlKey && e.key === 's') return { type: 'toggleSidebar' };
  if (cmd && e.key === ',') return { type: 'section', section: 'settings' };
  if (cmd && e.key === 'w') return { type: 'closePane' };
  if (cmd && SECTION_BY_DIGIT[e.key]) return { type: 'section', section: SECTION_BY_DIGIT[e.key] };
  if (cmd && e.key === 'n') return { type: 'newRecording' };
  if (cmd && (e.key === 'f' || e.key === 'k')) return { type: 'toggleSearch' };
  if (e.key === 'Escape' && !editable) return { type: 'escape' };
  return null;
}
