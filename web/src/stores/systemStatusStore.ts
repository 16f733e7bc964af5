import { create } from 'zustand';
import { apiClient, apiRoutes } from '../api';
import { PUBLIC_STATUS_URL } from '../config';
import { poller } from '../lib/poller';
import { noticeIdentity } from '../lib/serviceStatus';
import { normalizeServiceStatus, type ServiceStatus } from '../api/normalize/status';
import { jsonReply } from '../api/normalize/reply';
import { fetchRead } from '../api/query';
import { isDropped } from '../api/errors';

export const STATUS_POLL_MS = 60_000;
export const STATUS_TIMEOUT_MS = 5_000;

interface SystemStatusState {
  status: ServiceStatus | null;
  dismissedNotice: string | null;
  fetchStatus: () => Promise<void>;
  startPolling: () => void;
  stopPolling: () => void;
  dismissNotice: () => void;
}

const polls = poller(() => useSystemStatusStore.getState().fetchStatus(), STATUS_POLL_MS);

async function fetchPublicStatus(): Promise<ServiceStatus | null> {
  const ctl = new AbortController();
  const t = setTimeout(() => ctl.abort(), STATUS_TIMEOUT_MS);
  try {
    const r = await fetch(PUBLIC_STATUS_URL, { signal: ctl.signal, cache: 'no-store', credentials: 'omit' });
    if (!r.ok) return null;
    const body = await r.json();
    return body && typeof body === 'object' && !Array.isArray(body) ? normalizeServiceStatus(body) : null;
  } catch {
    return null;
  } finally {
    clearTimeout(t);
  }
}

export const useSystemStatusStore = create<SystemStatusState>((set, get) => ({
  status: null,
  dismissedNotice: null,
  fetchStatus: async () => {
    const gen = polls.generation;
    let status: ServiceStatus | null;
    try {
      status = await fetchRead(['system', 'status'], async () => {
        const r = await apiClient.get(apiRoutes.system.status, { params: { platform: 'desktop' }, timeout: STATUS_TIMEOUT_MS });
        return normalizeServiceStatus(jsonReply(r.data, apiRoutes.system.status));
      });
    } catch (e) {
      if (isDropped(e)) return;
      status = await fetchPublicStatus();
    }
    if (status && gen === polls.generation) set({ status });
  },
  startPolling: polls.start,
  stopPolling: polls.stop,
  dismissNotice: () => {
    const s = get().status;
    if (s) set({ dismissedNotice: noticeIdentity(s) });
  },
}));
