import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from '../../../bridge';
import { useOrbThemeStore, type ParsedOrbTheme, type RGB } from '../../../stores/orbThemeStore';
import { initialOrbState, orbAdvance, orbFrame, orbLevelFromDb, orbQuiet, orbSettled, type OrbFrame } from '../lib/level';

const rgba = (c: RGB, a: number) => `rgba(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)}, ${a})`;

function paintOrb(ctx: CanvasRenderingContext2D, f: OrbFrame, theme: ParsedOrbTheme, size: number, dpr: number) {
  const c = size / 2;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, size, size);
  const glow = ctx.createRadialGradient(c, c, 0, c, c, f.glowRadius);
  glow.addColorStop(0, rgba(theme.glowColor, f.glowOpacity));
  glow.addColorStop(1, rgba(theme.glowColor, 0));
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, size, size);
  if (f.halo) {
    ctx.beginPath();
    ctx.arc(c, c, f.ringRadius, 0, Math.PI * 2);
    ctx.strokeStyle = rgba(theme.glowColor, 0.15 * f.ringOpacity);
    ctx.lineWidth = f.ringWidth + 6;
    ctx.stroke();
  }
  ctx.beginPath();
  ctx.arc(c, c, f.ringRadius, 0, Math.PI * 2);
  ctx.strokeStyle = rgba(f.ring, f.ringOpacity);
  ctx.lineWidth = f.ringWidth;
  ctx.stroke();
  ctx.beginPath();
  if (f.blob) {
    f.blob.forEach((r, k) => {
      const th = (k * 5 * Math.PI) / 180;
      const x = c + r * Math.cos(th);
      const y = c + r * Math.sin(th);
      if (k === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.closePath();
  } else {
    ctx.arc(c, c, f.coreRadius, 0, Math.PI * 2);
  }
  const core = ctx.createRadialGradient(c, c, 0.3 * f.coreRadius, c, c, f.coreRadius);
  core.addColorStop(0, rgba(theme.coreStart, 0.18));
  core.addColorStop(1, rgba(theme.coreEnd, 0.07));
  ctx.fillStyle = core;
  ctx.fill();
  ctx.beginPath();
  ctx.arc(c, c, f.coreRadius, 0, Math.PI * 2);
  ctx.strokeStyle = rgba(f.ring, f.coreStrokeOpacity);
  ctx.lineWidth = 0.5;
  ctx.stroke();
  ctx.fillStyle = rgba(theme.particleColor, f.barOpacity);
  for (const b of f.bars) {
    ctx.beginPath();
    ctx.roundRect(b.x, c - b.height / 2, f.barWidth, b.height, f.barWidth / 2);
    ctx.fill();
  }
}

/** The breath of a quiet orb, run by the compositor: 1 ± 0.02 with a period of 2π / 1.7 s. */
const BREATH: Keyframe[] = [{ transform: 'scale(0.98)' }, { transform: 'scale(1.02)' }];
const BREATH_TIMING: KeyframeAnimationOptions = { duration: (Math.PI / 1.7) * 1000, iterations: Infinity, direction: 'alternate', easing: 'ease-in-out' };

/** Between level events the orb is redrawn at most this often while it still settles. */
const SETTLE_MS = 100;

/**
 * The level orb: a canvas drawn once per change of its level (at the level events'
 * rate) and while it settles after one; a steady orb is not redrawn, and a quiet one
 * breathes by a composited transform.
 */
export function LevelOrb({ size, channel = 'mic' }: { size: number; channel?: 'mic' | 'system' }) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const dpr = window.devicePixelRatio || 1;
    el.width = Math.round(size * dpr);
    el.height = Math.round(size * dpr);
    let state = initialOrbState();
    let level = 0;
    let frame = 0;
    let settle: ReturnType<typeof setTimeout> | undefined;
    let breath: Animation | undefined;
    const paint = (now: number) => {
      frame = 0;
      clearTimeout(settle);
      state = orbAdvance(state, level, now);
      const quiet = orbQuiet(state);
      const theme = useOrbThemeStore.getState().parsed;
      paintOrb(ctx, orbFrame(quiet ? { ...state, phase: 0 } : state, theme, size), theme, size, dpr);
      if (quiet) breath ??= el.animate?.(BREATH, BREATH_TIMING);
      else {
        breath?.cancel();
        breath = undefined;
      }
      if (!orbSettled(state, level)) settle = setTimeout(request, SETTLE_MS);
    };
    const request = () => {
      if (!frame) frame = requestAnimationFrame(paint);
    };
    request();

    let unlisten: Unlisten | null = null;
    let gone = false;
    listen(channel === 'mic' ? 'audio-level-mic' : 'audio-level-system', (e) => {
      if (typeof e.payload?.db !== 'number') return;
      const next = orbLevelFromDb(e.payload.db);
      if (next === level && orbSettled(state, level)) return;
      level = next;
      request();
    }).then((u) => (gone ? u() : (unlisten = u)), () => undefined);
    const unsubscribe = useOrbThemeStore.subscribe(request);
    return () => {
      gone = true;
      unlisten?.();
      unsubscribe();
      cancelAnimationFrame(frame);
      clearTimeout(settle);
      breath?.cancel();
    };
  }, [size, channel]);

  return <canvas ref={canvas} role="img" aria-label="音声レベル" style={{ width: size, height: size, willChange: 'transform' }} className="shrink-0" />;
}
