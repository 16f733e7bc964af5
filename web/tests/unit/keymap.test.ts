import { describe, expect, it } from 'vitest';
import { isEditableTarget, shortcutFor } from '../../src/shell/keymap';

const k = (key: string, mods: { meta?: boolean; ctrl?: boolean } = {}) => ({ key, metaKey: !!mods.meta, ctrlKey: !!mods.ctrl });

describe('shortcutFor', () => {
  it.each([
    [k('s', { meta: true, ctrl: true }), false, { type: 'toggleSidebar' }],
    [k('s', { ctrl: true }), false, null],
    [k(',', { ctrl: true }), false, { type: 'section', section: 'settings' }],
    [k('w', { ctrl: true }), true, { type: 'closePane' }],
    [k('1', { ctrl: true }), false, { type: 'section', section: 'home' }],
    [k('2', { meta: true }), false, { type: 'section', section: 'sessions' }],
    [k('3', { ctrl: true }), false, { type: 'section', section: 'ai' }],
    [k('4', { ctrl: true }), false, { type: 'section', section: 'calendar' }],
    [k('5', { ctrl: true }), false, { type: 'section', section: 'insights' }],
    [k('6', { ctrl: true }), false, { type: 'section', section: 'todo' }],
    [k('7', { ctrl: true }), false, { type: 'section', section: 'import' }],
    [k('8', { ctrl: true }), true, { type: 'section', section: 'settings' }],
    [k('9', { ctrl: true }), false, null],
    [k('n', { ctrl: true }), false, { type: 'newRecording' }],
    [k('N', { ctrl: true }), false, null],
    [k('f', { ctrl: true }), false, { type: 'toggleSearch' }],
    [k('k', { meta: true }), true, { type: 'toggleSearch' }],
    [k('K', { meta: true }), false, null],
    [k('Escape'), false, { type: 'escape' }],
    [k('Escape'), true, null],
    [k('n'), false, null],
  ])('%j (editable %s) → %j', (e, editable, action) => {
    expect(shortcutFor(e, editable)).toEqual(action);
  });

  it('knows editable targets', () => {
    const input = document.createElement('input');
    const area = document.createElement('textarea');
    const div = document.createElement('div');
    expect(isEditableTarget(input)).toBe(true);
    expect(isEditableTarget(area)).toBe(true);
    expect(isEditableTarget(div)).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
  });
});
