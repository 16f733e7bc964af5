import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useDismiss } from './useDismiss';

export interface ContextMenuItem {
  label: string;
  onSelect: () => void;
  destructive?: boolean;
}

export interface ContextMenuProps {
  /** The pointer's position in the window. */
  x: number;
  y: number;
  items: ContextMenuItem[];
  onClose: () => void;
  label?: string;
}

/** A menu at the pointer, kept inside the window; the next press outside it or Escape closes it. */
export function ContextMenu({ x, y, items, onClose, label }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos({
      left: Math.max(4, Math.min(x, window.innerWidth - width - 4)),
      top: Math.max(4, Math.min(y, window.innerHeight - height - 4)),
    });
  }, [x, y]);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, []);
  useDismiss(ref, true, onClose);
  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      style={{ left: pos.left, top: pos.top }}
      className="fixed z-[60] min-w-40 rounded-ds-md border border-border-medium bg-bg-surface p-1 text-ds-sm text-text-primary shadow-ds-md"
      data-no-drag
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={`flex w-full rounded-ds-xs px-3 py-1.5 text-left outline-none hover:bg-text-primary/5 focus-visible:bg-text-primary/5 ${item.destructive ? 'text-error' : ''}`}
          onClick={() => {
            onClose();
            item.onSelect();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
