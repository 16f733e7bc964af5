import { create } from 'zustand';
import { getOrbTheme } from '../api/operations';
import { clock } from '../lib/clock';
import { readStorage, writeStorage } from '../lib/storage';

export interface RGB { r: number; g: number; b: number }
export interface ParsedOrbTheme {
  themeId: string;
  ringColors: RGB[];
  glowColor: RGB;
  particleColor: RGB;
  coreStart: RGB;
  coreEnd: RGB;
}

export const ORB_CACHE_KEY = 'orbThemeCache';
export const ORB_POLL_MS = 300_000;

export const FALLBACK_ORB_THEME: ParsedOrbTheme = {
  themeId: '_fallback',
  ringColors: [{ r: 229, g: 231, b: 235 }, { r: 156, g: 163, b: 175 }, { r: 75, g: 85, b: 99 }],
  glowColor: { r: 107, g: 114, b: 128 },
  particleColor: { r: 209, g: 213, b: 219 },
  coreStart: { r: 209, g: 213, b: 219 },
  coreEnd: { r: 107, g: 114, b: 128 },
};

export function parseColor(v: unknown): RGB | null {
  if (typeof v !== 'string') return null;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(v);
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' ? (v as Obj) : {});

export function parseOrbTheme(raw: unknown): ParsedOrbTheme {
  const t = obj(raw);
  const ring = obj(t.ring);
  const rings = Array.isArray(ring.colors) ? ring.colors.map(parseColor).filter((c): c is RGB => c !== null) : [];
  const core = obj(t.core);
  return {
    themeId: typeof t.themeId === 'string' ? t.themeId : typeof t.id === 'string' ? t.id : FALLBACK_ORB_THEME.themeId,
    ringColors: rings.length > 0 ? rings : FALLBACK_ORB_THEME.ringColors,
    glowColor: parseColor(ring.glowColor) ?? FALLBACK_ORB_THEME.glowColor,
    particleColor: parseColor(obj(t.particle).color) ?? FALLBACK_ORB_THEME.particleColor,
    coreStart: parseColor(core.gradientStart) ?? FALLBACK_ORB_THEME.coreStart,
    coreEnd: parseColor(core.gradientEnd) ?? FALLBACK_ORB_THEME.coreEnd,
  };
}

function readCache(): { theme: unknown; fetchedAt: number } | null {
  const raw = readStorage(ORB_CACHE_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' && 'theme' in v ? { theme: v.theme, fetchedAt: Number(v.fetchedAt) || 0 } : null;
  } catch {
    return null;
  }
}

interface OrbThemeState {
  raw: unknown;
  parsed: ParsedOrbTheme;
  lastFetchedAt: number;
  fetchTheme: () => Promise<void>;
}

const cached = readCache();

export const useOrbThemeStore = create<OrbThemeState>((set, get) => ({
  raw: cached?.theme ?? null,
  parsed: cached ? parseOrbTheme(cached.theme) : FALLBACK_ORB_THEME,
  lastFetchedAt: cached?.fetchedAt ?? 0,
  fetchTheme: async () => {
    if (clock.now() - get().lastFetchedAt < ORB_POLL_MS) return;
    try {
      const theme = await getOrbTheme();
      const fetchedAt = clock.now();
      writeStorage(ORB_CACHE_KEY, JSON.stringify({ theme, fetchedAt }));
      set({ raw: theme, parsed: parseOrbTheme(theme), lastFetchedAt: fetchedAt });
    } catch (e) {
      console.warn('[OrbTheme] Fetch failed, using cached/fallback:', e);
    }
  },
}));

let pollTimer: ReturnType<typeof setInterval> | null = null;

export function startOrbThemePolling(): () => void {
  if (pollTimer !== null) clearInterval(pollTimer);
  void useOrbThemeStore.getState().fetchTheme();
  const t = setInterval(() => void useOrbThemeStore.getState().fetchTheme(), ORB_POLL_MS);
  pollTimer = t;
  return () => {
    clearInterval(t);
    if (pollTimer === t) pollTimer = null;
  };
}

/**
 * Takes the theme the other window stored (the `storage` event of local storage);
 * returns the function that stops following.
 */
export function followOrbThemeChanges(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== ORB_CACHE_KEY) return;
    const cache = readCache();
    if (cache) useOrbThemeStore.setState({ raw: cache.theme, parsed: parseOrbTheme(cache.theme), lastFetchedAt: cache.fetchedAt });
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
