// Background work of the mounted shell: presence heartbeat and the recovery of a
// recording left over from an earlier run.
import { apiClient, apiRoutes } from '../api';
import { appVersion, invoke, type RecordingPaths, type RecordingStatusReply } from '../bridge';
import { finalizeSession, uploadDeviceTranscript } from '../api/operations';
import { useRecordingStore } from '../stores/recordingStore';
import { useAppConfigStore } from '../stores/appConfigStore';
import { cacheAndUpload } from '../features/recording/audioSync';

export const HEARTBEAT_MS = 60_000;

export function heartbeatBody(appVersionText: string) {
  const rec = useRecordingStore.getState();
  return {
    deviceId: 'desktop',
    sessionId: rec.sessionId ?? null,
    states: rec.status === 'recording' ? ['recording'] : rec.status === 'paused' ? ['paused'] : [],
    appVersion: appVersionText,
    platform: 'desktop',
  };
}

export function startPresenceHeartbeat(): () => void {
  let version = '';
  let stopped = false;
  appVersion().then(
    (v) => { version = String(v ?? ''); },
    () => undefined,
  );
  const beat = async () => {
    try {
      const r = await apiClient.post<{ drainMode?: unknown } | null>(apiRoutes.presence.heartbeat, heartbeatBody(version));
      if (!stopped && r.data?.drainMode === true) {
        useAppConfigStore.getState().setDrainMode(true);
      }
    } catch {
      /* ignored */
    }
  };
  void beat();
  const t = setInterval(() => void beat(), HEARTBEAT_MS);
  return () => {
    stopped = true;
    clearInterval(t);
    apiClient.delete(apiRoutes.presence.heartbeat).catch(() => undefined);
  };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function recoverStaleRecording(): Promise<void> {
  let status: RecordingStatusReply;
  try {
    status = await invoke('get_recording_status');
  } catch (e) {
    console.error('[AppShell] get_recording_status failed:', e);
    return;
  }
  if (!status?.isRecording || useRecordingStore.getState().status !== 'idle') return;
  const sessionId = status.sessionId ?? null;
  console.warn('[AppShell] Stale recording detected, force-stopping. sessionId:', sessionId);
  try {
    let paths: RecordingPaths | null = null;
    try {
      paths = await invoke('stop_recording');
    } catch {
      paths = null;
    }
    await sleep(500);
    const transcript = useRecordingStore.getState().liveTranscript;
    if (sessionId && transcript.length > 5) {
      console.info('[AppShell] Salvaging transcript:', transcript.length, 'chars');
      await uploadDeviceTranscript(sessionId, transcript, 'device_sherpa').catch(() => undefined);
      await finalizeSession(sessionId, false, false, false).catch(() => undefined);
    }
    if (paths && sessionId) {
      const sourcePath = paths.mixedPath || paths.micPath;
      if (sourcePath) await cacheAndUpload(sessionId, sourcePath, '[AppShell]');
    }
  } catch (e) {
    console.error('[AppShell] Normal stop failed, force-stopping:', e);
    await invoke('force_stop_recording').catch(() => undefined);
  }
  useRecordingStore.getState().setStatus('idle');
}
