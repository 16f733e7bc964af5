import { useEffect, useRef } from 'react';

export interface CopyMenuState {
  x: number;
  y: number;
  selection: string;
  content: string;
}

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    console.warn('[AiChatPage] copy failed:', e);
  }
}

/** The message's right-click menu: the selected text, or all of it, to the clipboard. */
export function CopyMenu({ menu, onClose }: { menu: CopyMenuState; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: Event) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('mousedown', away);
    window.addEventListener('keydown', key);
    window.addEventListener('blur', onClose);
    window.addEventListener('scroll', onClose, true);
    return () => {
      window.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', key);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('scroll', onClose, true);
    };
  }, [onClose]);
  const item = (label: string, text: string) => (
    <button
      type="button"
      role="menuitem"
      className="w-full rounded-ds-xs px-3 py-1.5 text-left text-ds-sm hover:bg-text-primary/5"
      onClick={() => {
        onClose();
        void copy(text);
      }}
    >
      {label}
    </button>
  );
  return (
    <div
      ref={ref}
      role="menu"
      className="fixed z-50 min-w-40 rounded-ds-md border border-border-medium bg-bg-card p-1 shadow-ds-md"
      style={{ left: menu.x, top: menu.y }}
    >
      {menu.selection !== '' && item('選択範囲をコピー', menu.selection)}
      {item('すべてコピー', menu.content)}
    </div>
  );
}
