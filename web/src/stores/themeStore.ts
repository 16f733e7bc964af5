import { create } from 'zustand';
import { readStorage, writeStorage } from '../lib/storage';

export type ThemeMode = 'light' | 'dark' | 'system';
export const THEME_KEY = 'tessaran-theme';

function storedMode(): ThemeMode {
  const v = readStorage(THEME_KEY);
  return v === 'light' || v === 'dark' || v === 'system' ? v : 'system';
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

const isOverlayDocument = () => document.documentElement.hasAttribute('data-overlay');

export function applyThemeMode(mode: ThemeMode): void {
  const html = document.documentElement;
  const dark = isOverlayDocument() || mode === 'dark' || (mode === 'system' && systemPrefersDark());
  html.classList.toggle('dark', dark);
}

interface ThemeState {
  mode: ThemeMode;
  setMode: (mode: ThemeMode) => void;
}

export const useThemeStore = create<ThemeState>((set) => ({
  mode: storedMode(),
  setMode: (mode) => {
    applyThemeMode(mode);
    writeStorage(THEME_KEY, mode);
    set({ mode });
  },
}));

/** Follows the system's colour scheme while the mode is "system". */
export function watchSystemTheme(): () => void {
  let mq: MediaQueryList;
  try {
    mq = window.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return () => undefined;
  }
  const onChange = () => {
    if (useThemeStore.getState().mode === 'system') applyThemeMode('system');
  };
  mq.addEventListener('change', onChange);
  return () => mq.removeEventListener('change', onChange);
}
