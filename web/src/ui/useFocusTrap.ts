import { useEffect, type RefObject } from 'react';
import { createFocusTrap } from 'focus-trap';

/**
 * Holds the keyboard in `ref` while mounted: the focus moves in at once (to
 * `initialFocus`, else the first field or button, else the panel itself), Tab and
 * Shift+Tab cycle inside, and the focus goes back where it was when it ends. Escape is
 * left to the layer stack.
 */
export function useFocusTrap(ref: RefObject<HTMLElement | null>, initialFocus?: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const panel = ref.current;
    if (!panel) return;
    const trap = createFocusTrap(panel, {
      initialFocus: () => initialFocus?.current ?? undefined,
      fallbackFocus: panel,
      escapeDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: true,
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
    // Once per dialog: the refs are filled by then.
  }, []);
}
