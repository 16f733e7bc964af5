import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from '../../../bridge';
import { useOrbThemeStore, type RGB } from '../../../stores/orbThemeStore';
import { initialOrbState, orbFrame, orbLevelFromDb, orbStep } from '../lib/level';

const rgba = (c: RGB, a: number) => `rgba(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)}, ${a})`;

/** The animated level orb: a canvas redrawn every animation frame while it is mounted. */
export function LevelOrb({ size, channel = 'mic' }: { size: number; channel?: 'mic' | 'system' }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const level = useRef(0);

  useEffect(() => {
    let unlisten: Unlisten | null = null;
    let gone = false;
    listen(channel === 'mic' ? 'audio-level-mic' : 'audio-level-system', (e) => {
      if (typeof e.payload?.db === 'number') level.current = orbLevelFromDb(e.payload.db);
    }).then((u) => (gone ? u() : (unlisten = u)), () => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [channel]);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const dpr = window.devicePixelRatio || 1;
    el.width = Math.round(size * dpr);
    el.height = Math.round(size * dpr);
    let state = initialOrbState();
    let frame = 0;
    const draw = (now: number) => {
      state = orbStep(state, level.current, now);
      const theme = useOrbThemeStore.getState().parsed;
      const f = orbFrame(state, theme, size);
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
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [size]);

  return <canvas ref={canvas} role="img" aria-label="音声レベル" style={{ width: size, height: size }} className="shrink-0" />;
}
