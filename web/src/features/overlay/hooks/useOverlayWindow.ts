import { useEffect, useMemo, useRef, type MouseEvent, type RefObject } from 'react';
import { currentWindow } from '../../../bridge';
import { createDrag, createWindowEffects } from '../lib/window';
import { useOverlayStore } from '../overlayStore';
import type { DragHandlers } from '../components/dragHandlers';

/**
 * Keeps the window as large as the content (re-measured by a size observer),
 * click-through when hidden or passing through, and movable by a manual drag.
 */
export function useOverlayWindow(root: RefObject<HTMLElement | null>): DragHandlers {
  const mode = useOverlayStore((s) => s.mode);
  const assistOpen = useOverlayStore((s) => s.assistOpen);
  const passThrough = useOverlayStore((s) => s.passThrough);
  const effects = useMemo(() => createWindowEffects(currentWindow), []);
  const drag = useMemo(() => createDrag(currentWindow), []);
  const lastClick = useRef(false);

  useEffect(() => {
    currentWindow.show().catch(() => undefined);
  }, []);

  useEffect(() => {
    const el = root.current;
    const apply = () => effects.apply(mode, el?.getBoundingClientRect().height ?? 0, passThrough);
    apply();
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(apply);
    observer.observe(el);
    return () => observer.disconnect();
  }, [root, effects, mode, assistOpen, passThrough]);

  useEffect(() => {
    const move = (e: globalThis.MouseEvent) => drag.move(e.screenX, e.screenY, window.devicePixelRatio || 1);
    const up = () => {
      if (drag.active) lastClick.current = drag.release();
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [drag]);

  return useMemo(
    () => ({
      onMouseDown: (e: MouseEvent) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest('button, input, textarea')) return;
        lastClick.current = false;
        drag.press(e.screenX, e.screenY, window.devicePixelRatio || 1);
      },
      wasClick: () => {
        const c = lastClick.current;
        lastClick.current = false;
        return c;
      },
    }),
    [drag],
  );
}
