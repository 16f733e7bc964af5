import { create } from 'zustand';
import { persist, createJSONStorage } from 'zustand/middleware';

export type AppMode = 'notes' | 'interview';

interface AppModeState {
  mode: AppMode;
  setMode: (mode: AppMode) => void;
}

export const useAppModeStore = create<AppModeState>()(
  persist((set) => ({ mode: 'notes', setMode: (mode) => set({ mode }) }), {
    name: 'tessaran:appMode',
    version: 0,
    storage: createJSONStorage(() => localStorage),
    partialize: (s) => ({ mode: s.mode }),
  }),
);
