import { useEffect, type RefObject } from 'react';
import { createFocusTrap } from 'focus-trap';

type Caret = [start: number, end: number, direction: 'forward' | 'backward' | 'none'];

function caretOf(el: Element | null): Caret | null {
  if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) return null;
  try {
    if (el.selectionStart === null || el.selectionEnd === null) return null;
    return [el.selectionStart, el.selectionEnd, el.selectionDirection ?? 'none'];
  } catch {
    return null;
  }
}

/**
 * Where the focus goes back to: the element it came from, its caret and selection as
 * they were (a field's text is not selected, so the next key does not replace it);
 * the main content when that element is gone (a section the dialog's choice left).
 * Nothing when another dialog has taken the focus meanwhile.
 */
function giveBack(before: Element | null, caret: Caret | null): void {
  const active = document.activeElement;
  if (active && active.isConnected && active.closest('[aria-modal="true"]')) return;
  const target =
    before instanceof HTMLElement && before !== document.body && before.isConnected && !before.closest('[inert]')
      ? before
      : document.querySelector<HTMLElement>('main');
  if (!target) return;
  target.focus({ preventScroll: true });
  if (target === before && caret && (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement))
    target.setSelectionRange(...caret);
}

/**
 * Holds the keyboard in `ref` while mounted: the focus moves in at once (to
 * `initialFocus`, else the first field or button, else the panel itself), Tab and
 * Shift+Tab cycle inside, and the focus goes back where it was when it ends (giveBack).
 * Escape is left to the layer stack.
 */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, initialFocus?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const panel = ref.current;
    if (!panel) return;
    const before = document.activeElement;
    const caret = caretOf(before);
    const trap = createFocusTrap(panel, {
      initialFocus: () => initialFocus?.current ?? undefined,
      fallbackFocus: panel,
      escapeDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: false,
    });
    trap.activate();
    return () => {
      trap.deactivate();
      // After the render that closed the dialog: the page behind it is what it will be.
      setTimeout(() => giveBack(before, caret), 0);
    };
    // Once per dialog: the refs are filled by then.
  }, []);
}
