// Every key the interface names, as the keys of this platform, with what acts on it:
// a system-wide shortcut of the native side (`global`, its `global-shortcut` name), an
// accelerator of the native menu (`menu`, its item id) or the page's own key. Hints,
// key caps and labels take their text from here.

export interface NamedKey {
  /** The keys as they are shown: modifiers first, joined by "+". */
  keys: string;
  global?: string;
  menu?: string;
}

export const KEYS = {
  toggleOverlay: { keys: 'Alt+Space', global: 'toggle-overlay' },
  foldOverlay: { keys: 'Alt+Shift+Space', global: 'fold-unfold' },
  toggleRecording: { keys: 'Alt+R', global: 'toggle-recording' },
  toggleTranscript: { keys: 'Alt+T', global: 'toggle-transcript' },
  toggleShield: { keys: 'Alt+Shift+S', global: 'toggle-shield' },
  search: { keys: 'Ctrl+K', menu: 'search' },
  newRecording: { keys: 'Ctrl+N', menu: 'new_recording' },
  settings: { keys: 'Ctrl+,', menu: 'settings' },
  // Ctrl+S is the menu's everywhere but in the memo tab, which takes it first.
  toggleSidebar: { keys: 'Ctrl+S', menu: 'toggle_sidebar' },
  saveMemo: { keys: 'Ctrl+S' },
  // The sidebar's numbers; Ctrl+1 to Ctrl+7 are the menu's too.
  sections: { keys: 'Ctrl+1-8' },
} as const satisfies Record<string, NamedKey>;

export type KeyId = keyof typeof KEYS;

/** The key of the section the sidebar numbers `digit`. */
export const sectionKey = (digit: string): string => `Ctrl+${digit}`;

/** The keys of `id`, as shown. */
export const keyName = (id: KeyId): string => KEYS[id].keys;

/**
 * A title with its key: "検索 (Ctrl+K)"; the bare label for a system-wide key when
 * `global` says the shortcuts could not be registered.
 */
export const withKey = (label: string, id: KeyId, global?: GlobalShortcuts): string =>
  !global || keyWorks(id, global) ? `${label} (${keyName(id)})` : label;

/**
 * Whether `e` is the press of `id`: exactly its modifiers, and its key as a letter of
 * either case (Caps Lock) or as the character typed.
 */
export function pressed(id: KeyId, e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): boolean {
  const parts = keyName(id).split('+');
  const key = parts.pop()!;
  const want = new Set(parts);
  if (e.ctrlKey !== want.has('Ctrl') || e.altKey !== want.has('Alt') || e.shiftKey !== want.has('Shift') || e.metaKey) return false;
  const typed = key === 'Space' ? ' ' : key;
  return e.key === typed || e.key.toLowerCase() === typed.toLowerCase();
}

/** What the registration of the system-wide shortcuts came to in this run, as the page knows it. */
export type GlobalShortcuts =
  | { state: 'checking' }
  | { state: 'registered' }
  | { state: 'unavailable'; reason: string }
  | { state: 'unknown'; reason: string };

/** get_app_config's `globalShortcuts` ({registered, error}, or null before set-up tried). */
export function globalShortcutsOf(config: unknown): GlobalShortcuts {
  const g = (config as { globalShortcuts?: unknown } | null)?.globalShortcuts as { registered?: unknown; error?: unknown } | null | undefined;
  if (!g || typeof g !== 'object' || typeof g.registered !== 'boolean') return { state: 'unknown', reason: '登録の結果がありません' };
  if (g.registered) return { state: 'registered' };
  return { state: 'unavailable', reason: typeof g.error === 'string' && g.error.trim() !== '' ? g.error : '登録できませんでした' };
}

/** Whether the keys of `id` act here: a system-wide one not when its registration failed. */
export const keyWorks = (id: KeyId, g: GlobalShortcuts): boolean => !('global' in KEYS[id]) || g.state !== 'unavailable';

/** The note under a list of shortcuts about the system-wide ones; empty while it is being read. */
export function globalShortcutsNote(g: GlobalShortcuts): string {
  switch (g.state) {
    case 'checking':
      return '';
    case 'registered':
      return 'グローバルショートカットは他のアプリの上でも機能します';
    case 'unavailable':
      return `グローバルショートカットはこのデスクトップでは使えません: ${g.reason}（1 つでも登録できないと、どれも登録されません）`;
    case 'unknown':
      return `グローバルショートカットが使えるか確認できませんでした: ${g.reason}`;
  }
}
