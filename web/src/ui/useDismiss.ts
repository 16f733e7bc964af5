import { useEffect, type RefObject } from 'react';
import { useLayer } from './layers';

/** Calls `onClose` on a press outside `ref` while `open`. */
export function usePressOutside(ref: RefObject<HTMLElement | null>, open: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [ref, open, onClose]);
}

/**
 * A popup menu while `open`: a layer of its own (Escape closes it and nothing behind
 * it), closed too by a press outside `ref`. When it closes with the focus lost (on one
 * of its items, now gone), the focus goes back to where it was when it opened.
 */
export function useDismiss(ref: RefObject<HTMLElement | null>, open: boolean, onClose: () => void): void {
  usePressOutside(ref, open, onClose);
  useLayer(open, { level: 'popup', onEscape: onClose });
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [open]);
}
