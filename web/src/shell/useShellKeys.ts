import { useEffect } from 'react';
import { holdMenu } from '../bridge';
import { setMenuHold, setShellKeys } from '../ui';
import { runShortcut } from './actions';
import { isEditableTarget, shortcutFor } from './keymap';

/**
 * The shell's in-window shortcuts, while mounted; they get only the keys no open layer
 * takes. The native menu's keys obey the same stack: held while a dialog is open.
 */
export function useShellKeys(): void {
  useEffect(
    () =>
      setMenuHold((held) => {
        holdMenu(held).catch((e) => console.warn('[shell] menu.setHeld failed:', e));
      }),
    [],
  );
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
