import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';

interface Props {
  /** Horizontal movement in pixels since the last call. */
  onDrag: (dx: number) => void;
  onReset: () => void;
}

/** The bar between the section column and the detail pane: drag to resize, double click to reset. */
export function PaneResizeHandle({ onDrag, onReset }: Props) {
  const endDrag = useRef<(() => void) | null>(null);
  const handlers = useRef({ onDrag, onReset });
  handlers.current = { onDrag, onReset };
  useEffect(() => () => endDrag.current?.(), []);

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.detail === 2) {
      handlers.current.onReset();
      return;
    }
    e.preventDefault();
    endDrag.current?.();
    let x = e.clientX;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'col-resize';
    body.userSelect = 'none';
    const move = (ev: MouseEvent) => {
      handlers.current.onDrag(ev.clientX - x);
      x = ev.clientX;
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      endDrag.current = null;
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    endDrag.current = up;
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      title="ドラッグでサイズ調整 / ダブルクリックでリセット"
      onMouseDown={onMouseDown}
      data-testid="pane-resize-handle"
      className="group relative w-1 flex-none cursor-col-resize bg-border-light hover:bg-teal/40"
    >
      <span className="absolute inset-y-0 -left-1 -right-1" aria-hidden />
    </div>
  );
}
