// The on-device speech model: its readiness, loading, and the download the shell's
// banner shows. A recording starts only once the model is loaded.
import { create } from 'zustand';
import { invoke, whileListening, type SpeechModelStatus } from '../bridge';
import { failureText } from '../api/errors';

export interface ModelState {
  isModelReady: boolean;
  isDownloading: boolean;
  downloadPercent: number;
  downloadFileName: string;
  downloadError: string | null;
  modelDir: string | null;
  /** Loads the model when it is on disk, else starts its download without waiting for it. */
  checkAndStart: () => Promise<void>;
  /** Downloads the model, then loads it; while a download runs, a second call waits for that one. */
  retryDownload: () => Promise<void>;
  dismissError: () => void;
}

async function load(modelDir: string): Promise<boolean> {
  try {
    await invoke('load_sherpa_model', { modelDir });
    return true;
  } catch (e) {
    console.error('[ModelStore] Failed to load sherpa model:', e);
    return false;
  }
}

// The native side refuses a second download of the model while one runs, so a later
// sign-in or a recording start during a download joins it instead of failing.
let download: Promise<void> | null = null;

export const useModelStore = create<ModelState>((set, get) => ({
  isModelReady: false,
  isDownloading: false,
  downloadPercent: 0,
  downloadFileName: '',
  downloadError: null,
  modelDir: null,
  checkAndStart: async () => {
    let status: SpeechModelStatus;
    try {
      status = await invoke('check_model_status');
    } catch (e) {
      console.error('[ModelStore] check_model_status failed:', e);
      return;
    }
    set({ modelDir: status.modelDir });
    if (status.isReady) set({ isModelReady: await load(status.modelDir) });
    else void get().retryDownload();
  },
  retryDownload: () => {
    if (download) return download;
    const run = async () => {
      set({ isDownloading: true, downloadError: null, downloadPercent: 0, downloadFileName: '' });
      let dir: string;
      try {
        dir = await whileListening(
          'model-download-progress',
          (p) => set({ downloadPercent: p?.percent ?? 0, downloadFileName: p?.fileName ?? '' }),
          () => invoke('download_model'),
        );
      } catch (e) {
        set({ downloadError: failureText(e), isDownloading: false });
        return;
      }
      set({ modelDir: dir, isDownloading: false, downloadPercent: 100 });
      set({ isModelReady: await load(dir) });
    };
    download = run().finally(() => {
      download = null;
    });
    return download;
  },
  dismissError: () => set({ downloadError: null }),
}));
