// The recording's part of the `overlay-control` requests (from the overlay, and the
// home screen's stop button): stop, pause and resume. The main window's overlay
// synchronisation hands these actions here. The native side's request before the
// program ends with a recording running (a close or a quit with no tray icon to
// come back through) is the same stop; the native side waits for it, bounded.
import { invoke, listen, type EventName, type EventPayload, type OverlayControl } from '../../bridge';
import { useRecordingStore } from '../../stores/recordingStore';
import { fullStopRecording, handOverOverlayTranscript } from './stop';

/** The native pause or resume, then the recording store's status. */
function step(command: 'pause_recording' | 'resume_recording', status: 'paused' | 'recording', what: string) {
  return async (): Promise<void> => {
    try {
      await invoke(command);
      useRecordingStore.getState().setStatus(status);
    } catch (e) {
      console.error(`[useOverlaySync] ${what} failed:`, e);
    }
  };
}

export const pauseRecording = step('pause_recording', 'paused', 'pause');
export const resumeRecording = step('resume_recording', 'recording', 'resume');

/** Carries out a stop, pause or resume request; false for any other action. */
export function handleRecordingControl(control: OverlayControl | null | undefined): boolean {
  switch (control?.action) {
    case 'stop':
      if (typeof control.overlayTranscript === 'string' && control.overlayTranscript !== '') {
        handOverOverlayTranscript(control.overlayTranscript);
      }
      void fullStopRecording();
      return true;
    case 'pause':
      void pauseRecording();
      return true;
    case 'resume':
      void resumeRecording();
      return true;
    default:
      return false;
  }
}

/** Hears `event` until the returned function is called. */
export function hear<E extends EventName>(event: E, on: (payload: EventPayload<E>) => void): () => void {
  let unlisten: (() => void) | null = null;
  let stopped = false;
  listen(event, (e) => on(e.payload)).then(
    (u) => (stopped ? u() : (unlisten = u)),
    (e) => console.warn('[useOverlaySync] listen failed:', e),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

/**
 * Listens to `overlay-control` in the main window and carries out the recording's
 * actions; returns the unsubscribe function.
 */
export function listenRecordingControl(): () => void {
  return hear('overlay-control', (control) => {
    console.info('[useOverlaySync] overlay-control received:', control?.action);
    handleRecordingControl(control);
  });
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * A recording belongs to the account that started it: before that account signs out,
 * its recording gets the normal stop (transcript, turns, finalisation, cache and upload
 * under that account), and a start or a stop under way is waited for.
 */
export async function stopRecordingBeforeSignOut(): Promise<void> {
  const busy = () => useRecordingStore.getState().status;
  while (busy() === 'starting') await sleep(100);
  if (busy() === 'recording' || busy() === 'paused') {
    console.info('[fullStopRecording] signing out: stopping the recording under its account first');
    await fullStopRecording();
  }
  while (busy() === 'stopping') await sleep(100);
}

/** Listens in the main window for the stop before the program ends; returns the unsubscribe function. */
export function listenStopBeforeExit(): () => void {
  return hear('recording-stop-requested', () => {
    console.info('[fullStopRecording] the program is ending: stopping the recording');
    handleRecordingControl({ action: 'stop' });
  });
}
