import { useEffect } from 'react';
import { setShellKeys } from '../ui';
import { runShortcut } from './actions';
import { isEditableTarget, shortcutFor } from './keymap';

/** The shell's in-window shortcuts, while mounted; they get only the keys no open layer takes. */
export function useShellKeys(): void {
  useEffect(
    () =>
      setShellKeys((e) => {
        const action = shortcutFor(e, isEditableTarget(e.target));
        if (!action) return;
        e.preventDefault();
        runShortcut(action);
      }),
    [],
  );
}
