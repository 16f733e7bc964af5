// Levels, the level orb's per-frame state and drawing values, the level dot's
// style, and the elapsed time text.
import type { ParsedOrbTheme, RGB } from '../../../stores/orbThemeStore';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A level event's 0..1 value for the store (−60 dB → 0, −6 dB → 1). */
export const levelFromDb = (db: number) => clamp((db + 60) / 54, 0, 1);

/** The orb's own 0..1 level (−55 dB → 0, −12 dB → 1). */
export const orbLevelFromDb = (db: number) => (clamp(db, -55, -12) + 55) / 43;

export function formatElapsed(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return '00:00';
  const total = Math.floor(ms / 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export interface OrbState {
  smoothed: number;
  speaking: boolean;
  pulse: number;
  phase: number;
  /** Seconds of animation so far. */
  t: number;
  /** Time stamp of the last frame (ms), null before the first. */
  last: number | null;
}

export const initialOrbState = (): OrbState => ({ smoothed: 0, speaking: false, pulse: 0, phase: 0, t: 0, last: null });

/** The orb's state after the frame drawn at `now` (ms) with the given level. */
export function orbStep(s: OrbState, level: number, now: number): OrbState {
  const dt = s.last === null ? 1 / 60 : Math.min((now - s.last) / 1000, 1 / 30);
  const target = clamp(level, 0, 1) ** 0.35;
  const smoothed = target > s.smoothed ? s.smoothed * 0.45 + target * 0.55 : s.smoothed * 0.92 + target * 0.08;
  const speaking = smoothed > 0.06;
  const pulse = speaking && !s.speaking ? 1 : Math.max(0, s.pulse - 2.2 * dt);
  return { smoothed, speaking, pulse, phase: s.phase + 1.7 * dt, t: s.t + dt, last: now };
}

const FRAME_MS = 1000 / 60;
const MAX_CATCH_UP_FRAMES = 120;

/**
 * The state a loop of 60 frames a second would have reached at `now` (ms) with the
 * level held since the last step; the orb is drawn from it once, not every frame.
 */
export function orbAdvance(s: OrbState, level: number, now: number): OrbState {
  if (s.last === null) return orbStep(s, level, now);
  const frames = Math.min(Math.floor((now - s.last) / FRAME_MS), MAX_CATCH_UP_FRAMES);
  let next = s;
  for (let k = 0; k < frames; k++) next = orbStep(next, level, next.last! + FRAME_MS);
  // After a long pause the frames left out are those of a settled orb.
  return now - next.last! >= FRAME_MS ? { ...next, last: now } : next;
}

/** Further frames at this level change nothing but the animation's clock. */
export const orbSettled = (s: OrbState, level: number) =>
  s.pulse === 0 && Math.abs(s.smoothed - clamp(level, 0, 1) ** 0.35) < 1e-3;

/** Quiet enough for the breath (1 ± 0.02, period 2π / 1.7 s) rather than the level to scale the orb. */
export const orbQuiet = (s: OrbState) => s.smoothed < 0.04;

export const RING_STEP_S = 3.2;

/** The ring colour at `t` seconds: one theme colour per 3.2 s, blended linearly. */
export function ringColor(colors: RGB[], t: number): RGB {
  if (colors.length === 0) return { r: 255, g: 255, b: 255 };
  const pos = t / RING_STEP_S;
  const i = Math.floor(pos) % colors.length;
  const f = pos - Math.floor(pos);
  const a = colors[i];
  const b = colors[(i + 1) % colors.length];
  return { r: a.r + (b.r - a.r) * f, g: a.g + (b.g - a.g) * f, b: a.b + (b.b - a.b) * f };
}

export interface OrbFrame {
  ring: RGB;
  glowOpacity: number;
  glowRadius: number;
  ringRadius: number;
  ringOpacity: number;
  ringWidth: number;
  halo: boolean;
  coreRadius: number;
  /** Outline radii every 5 degrees (73 points), or null for a plain circle. */
  blob: number[] | null;
  coreStrokeOpacity: number;
  bars: { x: number; height: number }[];
  barWidth: number;
  barOpacity: number;
}

/** What one frame draws, from the state after `orbStep` (all lengths in canvas units of `size`). */
export function orbFrame(s: OrbState, theme: ParsedOrbTheme, size: number): OrbFrame {
  const sm = s.smoothed;
  const breath = sm < 0.04 ? 1 + 0.02 * Math.sin(s.phase) : 1 + 0.06 * sm;
  const coreRadius = 0.34 * size * (1 + 0.12 * sm) * breath;
  const t = s.t;
  const blob = sm > 0.03
    ? Array.from({ length: 73 }, (_, k) => {
        const th = (k * 5 * Math.PI) / 180;
        return coreRadius + 2.5 * sm * (0.32 * Math.sin(3 * th + 2.4 * t) + 0.28 * Math.sin(5 * th - 1.6 * t) + 0.22 * Math.sin(7 * th + 3.5 * t) + 0.18 * Math.sin(2 * th + 0.9 * t));
      })
    : null;
  const barWidth = 0.024 * size;
  const gap = 0.032 * size;
  const min = 0.018 * size;
  const max = 0.26 * size;
  const span = 7 * barWidth + 6 * gap;
  const bars = Array.from({ length: 7 }, (_, i) => {
    const v = sm * (0.5 + 0.5 * (0.3 * Math.sin(4.5 * t + 1.15 * i) + 0.15 * Math.sin(2.8 * t + 0.7 * i + 1.5) + 0.55));
    const weight = 1 - Math.abs(i - 3) / 3.5;
    return { x: size / 2 - span / 2 + i * (barWidth + gap), height: min + (max - min) * v * (0.35 + 0.65 * weight) };
  });
  const ringOpacity = 0.06 + 0.22 * sm + 0.45 * s.pulse;
  return {
    ring: ringColor(theme.ringColors, t),
    glowOpacity: 0.04 + 0.18 * sm,
    glowRadius: 0.45 * size,
    ringRadius: 0.42 * size * (1 + 0.05 * sm + 0.12 * s.pulse) * breath,
    ringOpacity,
    ringWidth: 0.8 + 1.2 * sm + 2.5 * s.pulse,
    halo: s.pulse > 0.01 || sm > 0.04,
    coreRadius,
    blob,
    coreStrokeOpacity: 0.04 + 0.06 * sm,
    bars,
    barWidth,
    barOpacity: 0.12 + 0.7 * sm,
  };
}

/** The level dot's transform and glow for a 0..1 level. */
export function levelDotStyle(level: number): { transform: string; boxShadow: string } {
  const l = Math.min(Math.max(level, 0), 1);
  const a = 0.2 + 0.32 * l;
  const n = (v: number) => Number(v.toFixed(3));
  return {
    transform: `scale(${n(1 + 0.22 * l)})`,
    boxShadow: `0 0 ${n(14 + 22 * l)}px rgba(46, 205, 176, ${n(a)}), 0 0 ${n(20 + 28 * l)}px rgba(217, 142, 63, ${n(0.45 * a)})`,
  };
}
