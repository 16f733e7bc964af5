// The translation recogniser's models on this computer: the catalog with what is
// installed, and the one download whose progress the settings row shows.
import { create } from 'zustand';
import { invoke, whileListening, type TranslationModelInfo } from '../bridge';
import { failureText } from '../api/errors';
import { percentForLanguage } from '../features/models/lib/progress';

export interface TranslationModelState {
  models: TranslationModelInfo[];
  isLoading: boolean;
  /** The language whose download is shown; null when none runs (or it was cancelled). */
  downloadingLanguage: string | null;
  downloadProgress: number;
  downloadError: string | null;
  selectedLanguage: string;
  refreshAll: () => Promise<void>;
  downloadModel: (language: string) => Promise<void>;
  deleteModel: (language: string) => Promise<void>;
  cancelDownload: () => Promise<void>;
  setSelectedLanguage: (language: string) => void;
  /** The entry's `isReady`; false when the catalog has no such language. */
  isModelReady: (language: string) => boolean;
}

// Running downloads by language. One language downloads once at a time: a second call
// while it runs waits for it, and one after a cancellation waits until the cancelled
// download has ended (the native side would refuse it, and clear the cancellation).
const running = new Map<string, Promise<void>>();
// The download whose state the store shows: a later downloadModel takes its place.
let tracked: symbol | null = null;

export const useTranslationModelStore = create<TranslationModelState>((set, get) => ({
  models: [],
  isLoading: false,
  downloadingLanguage: null,
  downloadProgress: 0,
  downloadError: null,
  selectedLanguage: 'multilingual',
  refreshAll: async () => {
    set({ isLoading: true });
    try {
      set({ models: await invoke('check_all_translation_models'), isLoading: false });
    } catch (e) {
      console.error('[TranslationModel] Failed to check models:', e);
      set({ isLoading: false });
    }
  },
  downloadModel: async (language) => {
    for (let r = running.get(language); r; r = running.get(language)) {
      if (get().downloadingLanguage === language) return r;
      await r;
    }
    const token = Symbol(language);
    tracked = token;
    const shown = () => tracked === token;
    set({ downloadingLanguage: language, downloadProgress: 0, downloadError: null });
    const run = async () => {
      try {
        await whileListening(
          'translation-model-download-progress',
          (p) => {
            const percent = percentForLanguage(p, language);
            if (percent !== null && shown() && get().downloadingLanguage === language) set({ downloadProgress: percent });
          },
          () => invoke('download_translation_model', { language }),
        );
      } catch (e) {
        if (shown()) set({ downloadError: failureText(e), downloadingLanguage: null });
        return;
      }
      if (shown()) set({ downloadingLanguage: null, downloadProgress: 100 });
      await get().refreshAll();
    };
    const done = run().finally(() => running.delete(language));
    running.set(language, done);
    return done;
  },
  deleteModel: async (language) => {
    try {
      await invoke('delete_translation_model', { language });
      await get().refreshAll();
    } catch (e) {
      console.error('[TranslationModel] Failed to delete model:', e);
    }
  },
  cancelDownload: async () => {
    try {
      await invoke('cancel_translation_download');
      set({ downloadingLanguage: null, downloadProgress: 0 });
    } catch (e) {
      console.error('[TranslationModel] Failed to cancel download:', e);
    }
  },
  setSelectedLanguage: (language) => set({ selectedLanguage: language }),
  isModelReady: (language) => get().models.find((m) => m.language === language)?.isReady ?? false,
}));
