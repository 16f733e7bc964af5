import { afterEach, describe, expect, it } from 'vitest';
import { decideRole, makeDocumentTransparent } from '../../src/role';
import { setBridge } from '../../src/bridge';
import { createFakeShell } from './harness';
import { applyThemeMode, useThemeStore } from '../../src/stores/themeStore';

afterEach(() => {
  setBridge(null);
  delete window.__APP_OVERLAY__;
  document.documentElement.removeAttribute('data-overlay');
  document.documentElement.className = '';
});

describe('decideRole', () => {
  it.each([
    [{ search: '?view=overlay', hash: '' }, 'main', false, 'overlay'],
    [{ search: '', hash: '#overlay' }, 'main', false, 'overlay'],
    [{ search: '?view=main', hash: '#overlay2' }, 'main', false, 'main'],
    [{ search: '', hash: '' }, 'overlay', false, 'overlay'],
    [{ search: '', hash: '' }, 'main', true, 'overlay'],
    [{ search: '', hash: '' }, 'main', false, 'main'],
  ])('%j, label %s, flag %s → %s', (loc, label, flag, role) => {
    setBridge(createFakeShell().window(label));
    if (flag) window.__APP_OVERLAY__ = true;
    expect(decideRole(loc)).toBe(role);
  });

  it('a label that cannot be read counts as no match', () => {
    const broken = createFakeShell().window('main');
    Object.defineProperty(broken, 'label', { get: () => { throw new Error('gone'); } });
    setBridge(broken);
    expect(decideRole({ search: '', hash: '' })).toBe('main');
  });
});

describe('theme', () => {
  it('the overlay document stays dark in every mode', () => {
    makeDocumentTransparent();
    for (const mode of ['light', 'dark', 'system'] as const) {
      applyThemeMode(mode);
      expect(document.documentElement.classList.contains('dark')).toBe(true);
    }
  });

  it('setting a mode applies and stores it', () => {
    useThemeStore.getState().setMode('dark');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem('tessaran-theme')).toBe('dark');
    useThemeStore.getState().setMode('light');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(useThemeStore.getState().mode).toBe('light');
  });
});
