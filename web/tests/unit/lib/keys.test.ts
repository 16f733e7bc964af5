import { describe, expect, it } from 'vitest';
import { globalShortcutsNote, globalShortcutsOf, KEYS, keyName, pressed, sectionKey, withKey, type GlobalShortcuts, type KeyId } from '../../../src/lib/keys';
import { shortcutFor } from '../../../src/shell/keymap';
import { SIDEBAR_SECTIONS, type SectionEntry } from '../../../src/shell/sections';

// The native side's keys, read from its sources: the registered shortcuts with their
// `global-shortcut` names, and the menu's items with their accelerators.
const native = import.meta.glob<string>(['../../../../src/shell/hotkeys.cpp', '../../../../src/shell/menu.cpp'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
const source = (name: string) => Object.entries(native).find(([path]) => path.endsWith(name))![1];
const registered = new Map([...source('hotkeys.cpp').matchAll(/\{"([^"]+)", "([a-z-]+)",/g)].map((m) => [m[1], m[2]]));
const accelerators = new Map([...source('menu.cpp').matchAll(/own\("([a-z_]+)", "[^"]*", "([^"]+)"\)/g)].map((m) => [m[1], m[2]]));

/** A menu accelerator as it works here: CmdOrCtrl is Ctrl, a modifier given twice counts once. */
const onThisPlatform = (accelerator: string) => {
  const parts = accelerator.split('+').map((p) => (p === 'CmdOrCtrl' ? 'Ctrl' : p));
  const key = parts.pop()!;
  return [...['Ctrl', 'Alt', 'Shift'].filter((m) => parts.includes(m)), key.toUpperCase()].join('+');
};

/** The key press a hint names ("Ctrl+K" → Control and "k"). */
const press = (keys: string) => {
  const parts = keys.split('+');
  const key = parts.pop()!;
  return { key: key.length === 1 ? key.toLowerCase() : key, ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift'), metaKey: false };
};

const sections = SIDEBAR_SECTIONS.filter((s): s is SectionEntry => s !== null);
const ids = Object.keys(KEYS) as KeyId[];

describe('the key table', () => {
  it('names keys of this platform only, modifiers first', () => {
    for (const id of ids) expect(keyName(id)).toMatch(/^((Ctrl|Alt|Shift)\+)+[^+⌘⌥⇧⌃]+$/);
  });

  it.each(ids.filter((id) => 'global' in KEYS[id]))('%s is the shortcut the native side registers', (id) => {
    expect(registered.get(keyName(id))).toBe((KEYS[id] as { global: string }).global);
  });

  it.each(ids.filter((id) => 'menu' in KEYS[id]))('%s is the accelerator of its menu item', (id) => {
    const accelerator = accelerators.get((KEYS[id] as { menu: string }).menu);
    expect(accelerator).toBeDefined();
    expect(onThisPlatform(accelerator!)).toBe(keyName(id));
  });

  // The page acts on the keys the menu also has, except Ctrl+S, which it must leave
  // to the menu (only the memo tab takes it).
  it.each([
    ['search', { type: 'toggleSearch' }],
    ['newRecording', { type: 'newRecording' }],
    ['settings', { type: 'section', section: 'settings' }],
    ['toggleSidebar', null],
  ] as const)('the page answers %s with %j', (id, action) => {
    expect(shortcutFor(press(keyName(id)), false)).toEqual(action);
  });

  it('the section keys are the sidebar numbers, each opening its section', () => {
    for (const s of sections) expect(shortcutFor(press(sectionKey(s.key)), false)).toEqual({ type: 'section', section: s.id });
    const digits = sections.map((s) => Number(s.key)).sort((a, b) => a - b);
    expect(keyName('sections')).toBe(`Ctrl+${digits[0]}-${digits[digits.length - 1]}`);
    expect(digits).toEqual(digits.map((_, i) => digits[0] + i));
  });

  it.each([
    [{ key: 's', ctrlKey: true }, true],
    [{ key: 'S', ctrlKey: true }, true],
    [{ key: 'S', ctrlKey: true, shiftKey: true }, false],
    [{ key: 's', ctrlKey: true, metaKey: true }, false],
    [{ key: 's', altKey: true }, false],
  ])('the memo key is pressed by %j: %s', (e, is) => {
    expect(pressed('saveMemo', { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...e })).toBe(is);
  });
});

describe('the system-wide shortcuts in this run', () => {
  const registeredRun: GlobalShortcuts = { state: 'registered' };
  const failed: GlobalShortcuts = { state: 'unavailable', reason: 'Alt+Space は他のアプリが使用中です' };

  it.each([
    [{ globalShortcuts: { registered: true, error: null } }, registeredRun],
    [{ globalShortcuts: { registered: false, error: 'Alt+Space は他のアプリが使用中です' } }, failed],
    [{ globalShortcuts: { registered: false, error: '' } }, { state: 'unavailable', reason: '登録できませんでした' }],
    [{ globalShortcuts: null }, { state: 'unknown', reason: '登録の結果がありません' }],
    [{ apiBaseUrl: 'x' }, { state: 'unknown', reason: '登録の結果がありません' }],
    [null, { state: 'unknown', reason: '登録の結果がありません' }],
  ])('get_app_config %j reads as %j', (config, g) => {
    expect(globalShortcutsOf(config)).toEqual(g);
  });

  it('a system-wide key is named only where it was registered', () => {
    expect(withKey('文字起こしを表示', 'toggleTranscript', registeredRun)).toBe('文字起こしを表示 (Alt+T)');
    expect(withKey('文字起こしを表示', 'toggleTranscript', { state: 'unknown', reason: 'x' })).toBe('文字起こしを表示 (Alt+T)');
    expect(withKey('文字起こしを表示', 'toggleTranscript', failed)).toBe('文字起こしを表示');
    expect(withKey('検索', 'search', failed)).toBe('検索 (Ctrl+K)');
  });

  it('the note says what the registration came to', () => {
    expect(globalShortcutsNote({ state: 'checking' })).toBe('');
    expect(globalShortcutsNote(registeredRun)).toBe('グローバルショートカットは他のアプリの上でも機能します');
    expect(globalShortcutsNote(failed)).toBe(
      'グローバルショートカットはこのデスクトップでは使えません: Alt+Space は他のアプリが使用中です（1 つでも登録できないと、どれも登録されません）',
    );
  });
});
