import { create } from 'zustand';
import { fetchRead } from '../api/query';
import { jsonReply } from '../api/normalize/reply';
import { normalizeDesktopConfig, type DesktopConfig } from '../api/normalize/status';
import { apiClient, apiRoutes } from '../api';
import { appVersion } from '../bridge';
import { compareVersions } from '../lib/version';
import { isDrainSignal } from '../api/drain';
import { poller } from '../lib/poller';

export type { DesktopConfig } from '../api/normalize/status';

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
      config = await fetchRead(['system', 'config'], async () => {
        const r = await apiClient.get(apiRoutes.system.config, { params: { platform: 'desktop' }, timeout: CONFIG_TIMEOUT_MS });
        return normalizeDesktopConfig(jsonReply(r.data, apiRoutes.system.config));
      });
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
