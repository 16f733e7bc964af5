// A main window ready to record: the fake shell with the recording commands and a
// backend that keeps the sessions it was asked to create; every store as at start.
import { installFakeShell, respond, type ApiHandler } from '../harness';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useModelStore } from '../../../src/stores/modelStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useAuthStore } from '../../../src/stores/authStore';
import type { TranslationModelInfo } from '../../../src/bridge';

export const SENSE_VOICE: TranslationModelInfo = {
  language: 'multilingual', displayName: '多言語音声認識モデル (SenseVoice)', modelType: 'offlineSenseVoice', approxSizeMB: 234,
  missingFiles: [], installedBytes: 1, isReady: true, modelDir: '/models/sense-voice',
};

export function resetStores(): void {
  for (const s of [useRecordingStore, useModelStore, useTranslationModelStore, useUIStore, meetingSpaceStore, useAuthStore]) {
    (s as { setState: (v: unknown) => void; getInitialState: () => unknown }).setState(s.getInitialState());
  }
  useModelStore.setState({ isModelReady: true });
}

/** A fake shell whose backend creates "new-1", "new-2", … (and deletes "new-1"); the commands succeed. */
export function recordingShell(api: Record<string, ApiHandler> = {}) {
  let n = 0;
  const shell = installFakeShell({
    'POST /sessions': (_p, body) => respond(201, { id: `new-${++n}`, ...(body as object) }),
    'DELETE /sessions/new-1': () => null,
    ...api,
  });
  shell
    .handle('check_microphone_permission', () => true)
    .handle('check_screen_capture_permission', () => ({ status: 'authorized', canRequest: false }))
    .handle('request_screen_capture_permission', () => null)
    .handle('load_translation_model', () => null)
    .handle('start_recording', () => null)
    .handle('stop_recording', () => ({ micPath: '/rec/s_mic.wav', systemPath: '/rec/s_sys.wav', mixedPath: '/rec/s_mix.wav' }))
    .handle('cache_audio', () => '/cache/s.wav')
    .handle('start_background_upload', () => null)
    .handle('download_model', () => new Promise<string>(() => undefined));
  return shell;
}

/** What the page asked for, commands and backend calls in one list: "cmd" or "METHOD /path". */
export function callLog(shell: ReturnType<typeof installFakeShell>): string[] {
  return shell.calls.map((c) => (c.cmd.startsWith('api_') ? `${c.cmd.slice(4).toUpperCase()} ${String(c.args.path)}` : c.cmd));
}

export function bodyOf(shell: ReturnType<typeof installFakeShell>, method: string, path: string): unknown {
  return shell.calls.find((c) => c.cmd === `api_${method.toLowerCase()}` && c.args.path === path)?.args.body;
}
