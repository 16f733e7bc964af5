// The settings screen's own update check, download and restart (the background banner
// is another matter): the shell's updater through the bridge, or a test's.
import { useCallback, useEffect, useRef, useState } from 'react';
import { relaunch, updater, type UpdateOffer, type UpdateProgress } from '../../../bridge';
import { checked, checkFailed, errorText, NO_PROGRESS, progressed, type UpdateCardState } from '../lib/update';

export interface UpdaterOps {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(offer: UpdateOffer, onProgress: (p: UpdateProgress) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export const shellUpdater: UpdaterOps = {
  check: () => updater.check(),
  downloadAndInstall: (offer, onProgress) => updater.downloadAndInstall(offer, onProgress),
  relaunch: () => relaunch(),
};

/** Asks for an update; the state it ends in. */
export async function checkForUpdate(ops: UpdaterOps): Promise<UpdateCardState> {
  try {
    return checked(await ops.check());
  } catch (e) {
    return checkFailed(e);
  }
}

/** Checks again, then downloads and installs, telling each state on the way. */
export async function installUpdate(ops: UpdaterOps, show: (s: UpdateCardState) => void): Promise<void> {
  show({ kind: 'checking' });
  try {
    const offer = await ops.check();
    if (!offer) return show({ kind: 'up-to-date' });
    let progress = NO_PROGRESS;
    show({ kind: 'downloading', percent: 0 });
    await ops.downloadAndInstall(offer, (message) => {
      progress = progressed(progress, message);
      show({ kind: 'downloading', percent: progress.percent });
    });
    show({ kind: 'ready' });
  } catch (e) {
    show({ kind: 'error', text: errorText(e) });
  }
}

export function useUpdateCard(ops: UpdaterOps = shellUpdater) {
  const [state, setState] = useState<UpdateCardState>({ kind: 'idle' });
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const show = useCallback((s: UpdateCardState) => alive.current && setState(s), []);
  const check = useCallback(async () => {
    show({ kind: 'checking' });
    show(await checkForUpdate(ops));
  }, [ops, show]);
  const install = useCallback(() => installUpdate(ops, show), [ops, show]);
  const restart = useCallback(() => {
    ops.relaunch().catch((e) => show({ kind: 'error', text: errorText(e) }));
  }, [ops, show]);
  return { state, check, install, restart };
}
