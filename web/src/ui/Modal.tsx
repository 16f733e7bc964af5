import { useEffect, useId, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface ModalProps {
  /** The heading's text content labels the dialog; render it with `labelId`. */
  children: (ids: { labelId: string; descriptionId: string }) => ReactNode;
  /** "alertdialog" for a question that needs an answer. */
  role?: 'dialog' | 'alertdialog';
  /** Confirmations stack above the dialogs that open them. */
  layer?: 'dialog' | 'confirm';
  /** Called on Escape; without it Escape does nothing. */
  onEscape?: () => void;
  /** "top": in the upper part of the window (a search box) rather than its middle. */
  placement?: 'center' | 'top';
  /** A press on the dimmed window outside the panel. */
  onBackdropPress?: () => void;
  className?: string;
  testId?: string;
}

const LAYER = { dialog: 'z-[70]', confirm: 'z-[80]' };

/** A modal panel over a dimmed window, rendered into the document body. */
export function Modal({ children, role = 'dialog', layer = 'dialog', onEscape, placement = 'center', onBackdropPress, className = '', testId }: ModalProps) {
  const labelId = useId();
  const descriptionId = useId();
  useEffect(() => {
    if (!onEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onEscape();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onEscape]);
  return createPortal(
    <div
      className={`fixed inset-0 ${LAYER[layer]} flex justify-center bg-black/40 p-6 ${placement === 'top' ? 'items-start pt-[12vh]' : 'items-center'}`}
      data-no-drag
      onMouseDown={onBackdropPress && ((e) => e.target === e.currentTarget && onBackdropPress())}
    >
      <div
        role={role}
        aria-modal="true"
        aria-labelledby={labelId}
        aria-describedby={descriptionId}
        data-testid={testId}
        className={`flex max-h-full w-full flex-col overflow-hidden rounded-card bg-bg-card text-text-primary shadow-ds-lg ${className}`}
      >
        {children({ labelId, descriptionId })}
      </div>
    </div>,
    document.body,
  );
}
