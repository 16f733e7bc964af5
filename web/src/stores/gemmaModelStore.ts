// The local language model's files (model and vision projector): what is installed,
// and their download, shown in the settings screen.
import { create } from 'zustand';
import { invoke, whileListening, type GemmaModelStatus } from '../bridge';
import { failureText } from '../api/errors';

export interface GemmaModelState {
  /** The reply of `gemma_model_status`; null until it has been read. */
  status: GemmaModelStatus | null;
  isLoading: boolean;
  isDownloading: boolean;
  downloadProgress: number;
  downloadError: string | null;
  refresh: () => Promise<void>;
  download: () => Promise<void>;
  deleteModel: () => Promise<void>;
  cancelDownload: () => Promise<void>;
}

// One download at a time: a second call while it runs waits for it, and one after a
// cancellation waits until the cancelled download has ended (the native side refuses
// a second one meanwhile).
let running: Promise<void> | null = null;

export const useGemmaModel = create<GemmaModelState>((set, get) => ({
  status: null,
  isLoading: false,
  isDownloading: false,
  downloadProgress: 0,
  downloadError: null,
  refresh: async () => {
    set({ isLoading: true });
    try {
      set({ status: await invoke('gemma_model_status'), isLoading: false });
    } catch (e) {
      console.error('[GemmaModel] Failed to check status:', e);
      set({ isLoading: false });
    }
  },
  download: async () => {
    while (running) {
      if (get().isDownloading) return running;
      await running;
    }
    set({ isDownloading: true, downloadProgress: 0, downloadError: null });
    const run = async () => {
      try {
        await whileListening(
          'gemma-model-download-progress',
          (p) => {
            // After a cancellation the bar stays at 0 until the download has ended.
            if (get().isDownloading && typeof p?.percent === 'number') set({ downloadProgress: p.percent });
          },
          () => invoke('download_gemma_model'),
        );
      } catch (e) {
        set({ downloadError: failureText(e), isDownloading: false });
        return;
      }
      set({ isDownloading: false, downloadProgress: 100 });
      await get().refresh();
    };
    running = run().finally(() => {
      running = null;
    });
    return running;
  },
  deleteModel: async () => {
    try {
      await invoke('delete_gemma_model');
      await get().refresh();
    } catch (e) {
      console.error('[GemmaModel] Failed to delete model:', e);
    }
  },
  cancelDownload: async () => {
    try {
      await invoke('cancel_gemma_model_download');
      set({ isDownloading: false, downloadProgress: 0 });
    } catch (e) {
      console.error('[GemmaModel] Failed to cancel download:', e);
    }
  },
}));
