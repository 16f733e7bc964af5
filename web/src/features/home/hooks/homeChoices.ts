// The recording the home screen's choices make: read by the record button, and by
// Alt+R and the tray's record entry, which start what the button would start.
import { create } from 'zustand';
import { quickRecord, type QuickRecordOptions } from '../../recording/start';
import { readLastMode, type HomeMode } from '../lib/choices';

export interface RecordChoices {
  mode: HomeMode;
  captureSystem: boolean;
  language: string;
}

/** The choices beside the mode, for the run (the mode is kept in storage: readLastMode). */
export const useHomeChoices = create<Omit<RecordChoices, 'mode'>>(() => ({
  captureSystem: true,
  language: 'multilingual',
}));

export function recordOptions(c: RecordChoices): QuickRecordOptions {
  return {
    sessionMode: c.mode,
    captureSystem: c.captureSystem,
    translationLanguage: c.mode === 'translate' ? c.language : null,
  };
}

/** Starts what the home screen's record button would start now. */
export function startHomeRecording(): Promise<void> {
  return quickRecord(recordOptions({ mode: readLastMode(), ...useHomeChoices.getState() }));
}
