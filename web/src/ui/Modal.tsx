import { useId, useRef, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useLayer } from './layers';
import { useFocusTrap } from './useFocusTrap';

export interface ModalProps {
  /** The heading's text content labels the dialog; render it with `labelId`. */
  children: (ids: { labelId: string; descriptionId: string }) => ReactNode;
  /** "alertdialog" for a question that needs an answer. */
  role?: 'dialog' | 'alertdialog';
  /** Confirmations stack above the dialogs that open them. */
  layer?: 'dialog' | 'confirm';
  /** Called on Escape; without it Escape does nothing (and reaches nothing behind the dialog). */
  onEscape?: () => void;
  /** "top": in the upper part of the window (a search box) rather than its middle. */
  placement?: 'center' | 'top';
  /** A press on the dimmed window outside the panel. */
  onBackdropPress?: () => void;
  /** Shell keys that still work while the dialog is open (none unless given). */
  passes?: (e: KeyboardEvent) => boolean;
  /** Where the focus goes when the dialog opens; the first field or button when not given. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** "image": a picture over a dark window, without the card around it. */
  look?: 'card' | 'image';
  /** Names the dialog (and its tooltip) when it has no heading to point at. */
  label?: string;
  className?: string;
  testId?: string;
}

const LAYER = { dialog: 'z-[70]', confirm: 'z-[80]' };
const BACKDROP = { card: 'bg-black/40 p-6', image: 'bg-black/85 p-8' };
const PANEL = { card: 'w-full overflow-hidden rounded-card bg-bg-surface text-text-primary shadow-ds-lg', image: 'items-center gap-4' };

/**
 * The one modal dialog: a panel over a dimmed window, rendered into the document body.
 * It is a layer of its own (keys behind it wait), takes the focus when it opens, keeps
 * Tab inside and gives the focus back when it closes.
 */
export function Modal({
  children,
  role = 'dialog',
  layer = 'dialog',
  onEscape,
  placement = 'center',
  onBackdropPress,
  passes,
  initialFocus,
  look = 'card',
  label,
  className = '',
  testId,
}: ModalProps) {
  const labelId = useId();
  const descriptionId = useId();
  const panel = useRef<HTMLDivElement>(null);
  useLayer(true, { level: layer, onEscape, passes });
  useFocusTrap(panel, initialFocus);
  return createPortal(
    <div
      className={`fixed inset-0 ${LAYER[layer]} flex justify-center ${BACKDROP[look]} ${placement === 'top' ? 'items-start pt-[12vh]' : 'items-center'}`}
      data-no-drag
      onMouseDown={onBackdropPress && ((e) => e.target === e.currentTarget && onBackdropPress())}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        {...(label ? { 'aria-label': label, title: label } : { 'aria-labelledby': labelId, 'aria-describedby': descriptionId })}
        tabIndex={-1}
        data-testid={testId}
        className={`flex max-h-full flex-col outline-none ${PANEL[look]} ${className}`}
      >
        {children({ labelId, descriptionId })}
      </div>
    </div>,
    document.body,
  );
}
