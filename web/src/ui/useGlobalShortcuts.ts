import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { globalShortcutsOf, type GlobalShortcuts } from '../lib/keys';

/** Whether the system-wide shortcuts work in this run, as the native side registered them. */
export function useGlobalShortcuts(): GlobalShortcuts {
  const [shortcuts, setShortcuts] = useState<GlobalShortcuts>({ state: 'checking' });
  useEffect(() => {
    let live = true;
    invoke('get_app_config').then(
      (config) => live && setShortcuts(globalShortcutsOf(config)),
      (e: unknown) => live && setShortcuts({ state: 'unknown', reason: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return shortcuts;
}
