import { relaunch, updater, type UpdateOffer } from '../../bridge';
import { applyProgress, DOWNLOAD_START, RESTARTING_TEXT, type DownloadState } from './lib/updates';

/**
 * Downloads and installs `offer`, showing each text through `show`, then restarts
 * the program. Rejects with the updater's error; the running version stays.
 */
export async function installUpdate(offer: UpdateOffer, show: (text: string) => void): Promise<void> {
  let state: DownloadState = DOWNLOAD_START;
  show(state.text);
  await updater.downloadAndInstall(offer, (message) => {
    state = applyProgress(state, message);
    show(state.text);
  });
  show(RESTARTING_TEXT);
  await relaunch();
}
