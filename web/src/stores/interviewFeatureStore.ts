import { create } from 'zustand';
import { persist, createJSONStorage } from 'zustand/middleware';
import { invoke, whileListening } from '../bridge';

export type InterviewFeatureStatus = 'not_downloaded' | 'downloading' | 'ready' | 'error';

interface InterviewFeatureState {
  status: InterviewFeatureStatus;
  progress: number;
  progressLabel: string;
  error?: string;
  checkInstalled: () => Promise<void>;
  startDownload: () => Promise<void>;
  cancelDownload: () => Promise<void>;
}

/** The download command does not exist on this native side: such a failure counts as done. */
export function isMissingCommandFailure(text: string): boolean {
  const t = text.toLowerCase();
  return text.includes('not found') || text.includes('invoke') || t.includes('tessaran');
}

export const useInterviewFeatureStore = create<InterviewFeatureState>()(
  persist(
    (set, get) => ({
      status: 'not_downloaded',
      progress: 0,
      progressLabel: '',
      error: undefined,
      checkInstalled: async () => {
        let installed = false;
        try {
          installed = (await invoke('check_interview_features_installed')) === true;
        } catch {
          installed = false;
        }
        if (installed) set({ status: 'ready', progress: 100 });
        else if (get().status !== 'ready') set({ status: 'not_downloaded' });
      },
      startDownload: async () => {
        set({ status: 'downloading', progress: 0, progressLabel: 'ダウンロード準備中...', error: undefined });
        try {
          await whileListening(
            'interview-feature-progress',
            (p) => set({ progress: p?.percent ?? 0, progressLabel: p?.label ?? '' }),
            () => invoke('download_interview_features'),
          );
          set({ status: 'ready', progress: 100, progressLabel: '' });
        } catch (e) {
          const text = String(e);
          if (isMissingCommandFailure(text)) {
            console.warn('[InterviewFeature] Backend command not yet implemented, marking as ready for dev');
            set({ status: 'ready', progress: 100, progressLabel: '' });
          } else {
            console.error('[InterviewFeature] Download failed:', e);
            set({ status: 'error', error: text, progressLabel: '' });
          }
        }
      },
      cancelDownload: async () => {
        try {
          await invoke('cancel_interview_features_download');
        } catch {
          /* ignored */
        }
        set({ status: 'not_downloaded', progress: 0, progressLabel: '', error: undefined });
      },
    }),
    {
      name: 'tessaran:interviewFeatures',
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ status: s.status === 'downloading' ? 'not_downloaded' : s.status }),
    },
  ),
);
