import { create } from 'zustand';
import { invoke, listen, type SpeechModelStatus, type Unlisten } from '../bridge';

interface ModelState {
  isModelReady: boolean;
  isDownloading: boolean;
  downloadPercent: number;
  downloadFileName: string;
  downloadError: string | null;
  modelDir: string | null;
  checkAndStart: () => Promise<void>;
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
    set({ modelDir: status?.modelDir ?? null });
    if (status?.isReady && status.modelDir) set({ isModelReady: await load(status.modelDir) });
    else void get().retryDownload();
  },
  retryDownload: async () => {
    set({ isDownloading: true, downloadError: null, downloadPercent: 0, downloadFileName: '' });
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await listen('model-download-progress', (e) =>
        set({ downloadPercent: e.payload?.percent ?? 0, downloadFileName: e.payload?.fileName ?? '' }),
      );
    } catch {
      unlisten = null;
    }
    try {
      const dir = await invoke('download_model');
      set({ modelDir: dir, isDownloading: false, downloadPercent: 100 });
      set({ isModelReady: await load(dir) });
    } catch (e) {
      set({ downloadError: String(e), isDownloading: false });
    } finally {
      unlisten?.();
    }
  },
  dismissError: () => set({ downloadError: null }),
}));
