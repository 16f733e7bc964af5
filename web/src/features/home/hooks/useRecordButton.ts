// The home screen's record button: a start with the screen's choices, or a stop
// request that holds the button until the recording store is idle again (30 s at most).
import { useCallback, useState } from 'react';
import { emit } from '../../../bridge';
import { useRecordingStore } from '../../../stores/recordingStore';
import { useUIStore } from '../../../stores/uiStore';
import { useQuickRecord } from '../../recording/start';
import { recordOptions, type RecordChoices } from './homeChoices';
import { STOP_LIMIT_MS, STOP_POLL_MS } from '../lib/recordButton';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Asks for the stop and waits for the store to become idle; returns the stopped session's id. */
export async function requestStop(): Promise<string | null> {
  const sessionId = useRecordingStore.getState().sessionId;
  void emit('overlay-control', { action: 'stop' });
  for (let waited = 0; useRecordingStore.getState().status !== 'idle' && waited < STOP_LIMIT_MS; waited += STOP_POLL_MS) {
    await sleep(STOP_POLL_MS);
  }
  return sessionId;
}

export function useRecordButton(choices: RecordChoices, onStopped: () => void) {
  const { quickRecord, isStarting } = useQuickRecord();
  const busy = useRecordingStore((s) => s.status !== 'idle');
  const [stopping, setStopping] = useState(false);

  const start = useCallback(() => quickRecord(recordOptions(choices)), [quickRecord, choices]);

  const press = useCallback(async () => {
    if (!busy) return start();
    setStopping(true);
    try {
      const sessionId = await requestStop();
      if (sessionId) useUIStore.getState().selectSession(sessionId);
      onStopped();
    } finally {
      setStopping(false);
    }
  }, [busy, start, onStopped]);

  return { press, start, busy, isStarting, stopping };
}
