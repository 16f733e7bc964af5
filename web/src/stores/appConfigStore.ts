import { create } from 'zustand';
import { apiClient, apiRoutes } from '../api';
import { appVersion } from '../bridge';
import { compareVersions } from '../lib/version';
import { isDrainSignal } from '../api/drain';
import { poller } from '../lib/poller';

export interface DesktopConfig {
  maintenance?: { enabled?: boolean; allowLimitedMode?: boolean };
  featureFlags?: Record<string, boolean>;
  minDesktopVersion?: string;
  [k: string]: unknown;
}

export const CONFIG_POLL_MS = 300_000;
export const CONFIG_TIMEOUT_MS = 10_000;

interface AppConfigState {
  config: DesktopConfig | null;
  drainMode: boolean;
  drainRetryDelaySec: number;
  forceUpdateRequired: boolean;
  fetchConfig: () => Promise<void>;
  startPolling: () => void;
  stopPolling: () => void;
  setDrainMode: (on: boolean, delaySec?: number) => void;
}

const polls = poller(() => useAppConfigStore.getState().fetchConfig(), CONFIG_POLL_MS);
const drainTimers = new Set<ReturnType<typeof setTimeout>>();

export const useAppConfigStore = create<AppConfigState>((set, get) => ({
  config: null,
  drainMode: false,
  drainRetryDelaySec: 60,
  forceUpdateRequired: false,
  fetchConfig: async () => {
    const gen = polls.generation;
    let config: DesktopConfig;
    try {
      const r = await apiClient.get<DesktopConfig>(apiRoutes.system.config, {
        params: { platform: 'desktop' },
        timeout: CONFIG_TIMEOUT_MS,
      });
      if (!r.data || typeof r.data !== 'object') return;
      config = r.data;
    } catch {
      return;
    }
    if (gen !== polls.generation) return;
    set({ config });
    const min = config.minDesktopVersion;
    if (typeof min !== 'string' || min === '') return;
    let running: string;
    try {
      running = String(await appVersion());
    } catch {
      return;
    }
    if (gen !== polls.generation) return;
    if (compareVersions(running, min) === -1) set({ forceUpdateRequired: true });
  },
  startPolling: polls.start,
  stopPolling: () => {
    polls.stop();
    for (const t of drainTimers) clearTimeout(t);
    drainTimers.clear();
  },
  setDrainMode: (on, delaySec = 60) => {
    set({ drainMode: on, drainRetryDelaySec: delaySec });
    if (!on) return;
    const t = setTimeout(() => {
      drainTimers.delete(t);
      set({ drainMode: false });
      void get().fetchConfig();
    }, delaySec * 1000);
    drainTimers.add(t);
  },
}));

// Every failed backend call with a drain signal backs the client off for 60 seconds.
apiClient.onError((err) => {
  if (isDrainSignal(err)) useAppConfigStore.getState().setDrainMode(true, 60);
});
