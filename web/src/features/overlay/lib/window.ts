// The overlay's own window: its size from the content, click-through, and the
// manual drag in physical pixels (a gesture under 3 px counts as a click).
import type { OverlayViewMode } from '../overlayStore';

export const OVERLAY_WIDTH = 540;
export const DRAG_THRESHOLD = 3;

export interface WindowOps {
  setSize: (width: number, height: number) => Promise<unknown>;
  setIgnoreCursorEvents: (ignore: boolean) => Promise<unknown>;
  outerPosition: () => Promise<{ x: number; y: number }>;
  setPosition: (x: number, y: number) => Promise<unknown>;
}

const ignore = () => undefined;

/** Logical size of the window for a mode and the content's height. */
export function windowSize(mode: OverlayViewMode, contentHeight: number): { width: number; height: number } {
  if (mode === 'hidden') return { width: OVERLAY_WIDTH, height: 1 };
  return { width: OVERLAY_WIDTH, height: Math.max(8, Math.ceil(contentHeight) + 4) };
}

export const clickThrough = (mode: OverlayViewMode, passThrough: boolean) => mode === 'hidden' || passThrough;

/** Applies size and click-through, each only when it changed. */
export function createWindowEffects(ops: WindowOps) {
  let size = '';
  let through: boolean | null = null;
  return {
    apply(mode: OverlayViewMode, contentHeight: number, passThrough: boolean) {
      const s = windowSize(mode, contentHeight);
      const key = `${s.width}x${s.height}`;
      if (key !== size) {
        size = key;
        ops.setSize(s.width, s.height).catch(ignore);
      }
      const t = clickThrough(mode, passThrough);
      if (t !== through) {
        through = t;
        ops.setIgnoreCursorEvents(t).catch(ignore);
      }
    },
  };
}

/**
 * The manual drag: `press` notes the pointer (screen position × device pixel ratio)
 * and the window's outer position; every `move` places the window at that position
 * plus the pointer's offset; `release` says whether the gesture was a click.
 */
export function createDrag(ops: WindowOps) {
  let start: { px: number; py: number; origin: { x: number; y: number } | null } | null = null;
  let dragged = false;
  return {
    get active() {
      return start !== null;
    },
    press(screenX: number, screenY: number, dpr: number) {
      const s = { px: screenX * dpr, py: screenY * dpr, origin: null as { x: number; y: number } | null };
      start = s;
      dragged = false;
      ops.outerPosition().then((p) => (s.origin = p), ignore);
    },
    move(screenX: number, screenY: number, dpr: number) {
      if (!start) return;
      const dx = screenX * dpr - start.px;
      const dy = screenY * dpr - start.py;
      if (Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD) dragged = true;
      if (start.origin) ops.setPosition(Math.round(start.origin.x + dx), Math.round(start.origin.y + dy)).catch(ignore);
    },
    /** Ends the gesture; true when it was a click. */
    release(): boolean {
      const wasClick = start !== null && !dragged;
      start = null;
      return wasClick;
    },
  };
}
