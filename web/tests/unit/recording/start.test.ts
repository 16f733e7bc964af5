import { beforeEach, describe, expect, it } from 'vitest';
import { quickRecord, START_TEXTS, startMeetingRecording } from '../../../src/features/recording/start';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useModelStore } from '../../../src/stores/modelStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { FOLDER_GONE_TEXT, meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { fixClock, flush, respond, seedRandom } from '../harness';
import { bodyOf, callLog, recordingShell, resetStores, SENSE_VOICE } from './fixture';

beforeEach(resetStores);

describe('quickRecord', () => {
  it('checks, creates the session, resets the overlay, then starts: the calls, bodies and state', async () => {
    fixClock(new Date(2026, 3, 2, 9, 5).getTime());
    seedRandom(3);
    const shell = recordingShell();
    useRecordingStore.setState({ liveTranscript: 'old', chunkCount: 4, lastSessionId: 'prev', lastSessionTranscript: 'kept' });
    await quickRecord({ sessionMode: 'lecture', captureSystem: true });

    expect(callLog(shell)).toEqual(['check_microphone_permission', 'check_screen_capture_permission', 'POST /sessions', 'start_recording']);
    const body = bodyOf(shell, 'POST', '/sessions') as Record<string, unknown>;
    expect(body).toEqual({ title: '講義 4/2 09:05', clientSessionId: expect.stringMatching(/^[0-9a-f-]{36}$/), mode: 'lecture' });
    expect(shell.calls.at(-1)!.args).toEqual({
      sessionId: 'new-1', mode: 'ondevice', captureSystem: true, deviceIndex: null, translationLanguage: null, sessionMode: 'lecture',
    });
    expect(shell.emitted).toEqual([{ event: 'overlay-reset', payload: {} }]);
    expect(useRecordingStore.getState()).toMatchObject({
      status: 'recording', sessionId: 'new-1', sessionMode: 'lecture', mode: 'ondevice', liveTranscript: '', chunkCount: 0,
      error: null, translationLanguage: null, lastSessionId: 'prev', lastSessionTranscript: 'kept',
    });
    expect(useUIStore.getState().selectedSessionId).toBe('new-1');
  });

  it('a translation loads its model and starts with "auto"; the folder filter goes with the session', async () => {
    const shell = recordingShell();
    useModelStore.setState({ isModelReady: false, isDownloading: true });
    useTranslationModelStore.setState({ models: [SENSE_VOICE] });
    meetingSpaceStore.setState({
      selectedDirectoryFilter: 'f1',
      spaces: [{ id: 'f1', name: 'PM', folderId: 'f1', createdAt: '', updatedAt: '', origin: 'server' }],
    });
    await quickRecord({ sessionMode: 'translate', translationLanguage: 'multilingual', mode: 'cloud' });

    expect(callLog(shell)).toEqual(['check_microphone_permission', 'load_translation_model', 'POST /sessions', 'start_recording']);
    expect(shell.calls[1].args).toEqual({ modelDir: '/models/sense-voice', modelType: 'offlineSenseVoice', language: 'auto' });
    expect(bodyOf(shell, 'POST', '/sessions')).toMatchObject({ title: expect.stringMatching(/^翻訳 \(多言語\) /), mode: 'translate', folderId: 'f1' });
    expect(shell.calls[3].args).toMatchObject({ mode: 'cloud', captureSystem: false, translationLanguage: 'auto', sessionMode: 'translate' });
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', mode: 'cloud', translationLanguage: 'multilingual' });
  });

  it('a selected folder the backend no longer has: the recording is made without it and the user told once', async () => {
    let n = 0;
    const made: unknown[] = [];
    const shell = recordingShell({
      'POST /sessions': (_p, body) => {
        made.push(body);
        return (body as { folderId?: string }).folderId ? respond(404, { error: 'folder not found' }) : respond(201, { id: `new-${++n}`, ...(body as object) });
      },
      'GET /folders': () => [],
    });
    meetingSpaceStore.setState({
      selectedDirectoryFilter: 'gone',
      spaces: [{ id: 'gone', name: '消えたフォルダ', folderId: 'gone', createdAt: '', updatedAt: '', origin: 'server' }],
    });
    await quickRecord({ sessionMode: 'meeting' });
    expect(made).toEqual([expect.objectContaining({ folderId: 'gone' }), expect.not.objectContaining({ folderId: expect.anything() })]);
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', sessionId: 'new-1', error: FOLDER_GONE_TEXT });
    expect(meetingSpaceStore.getState().selectedDirectoryFilter).toBe('all');
    expect(meetingSpaceStore.getState().spaces).toEqual([]);
    expect(callLog(shell).filter((c) => c === 'start_recording')).toHaveLength(1);

    // The next recording goes without the folder from the start: nothing more to tell.
    useRecordingStore.setState({ status: 'idle', sessionId: null, error: null });
    await quickRecord({ sessionMode: 'meeting' });
    expect(made).toHaveLength(3);
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', error: null });
  });

  it('without the screen-capture permission it records without system audio and keeps the notice shown', async () => {
    const shell = recordingShell();
    let asked = 0;
    shell.handle('check_screen_capture_permission', () => ({ status: asked ? 'denied' : 'notDetermined', canRequest: true }));
    shell.handle('request_screen_capture_permission', () => {
      asked++;
      throw 'not possible';
    });
    await startMeetingRecording();
    expect(callLog(shell)).toEqual([
      'check_microphone_permission', 'check_screen_capture_permission', 'request_screen_capture_permission',
      'check_screen_capture_permission', 'POST /sessions', 'start_recording',
    ]);
    expect(shell.calls.at(-1)!.args).toMatchObject({ captureSystem: false, sessionMode: 'meeting' });
    expect(useRecordingStore.getState()).toMatchObject({ status: 'recording', error: START_TEXTS.noSystemAudio });
  });

  // Each row: what goes wrong, the calls made, the error shown, and what else happened.
  it.each([
    {
      name: 'the speech model still downloading',
      setup: () => useModelStore.setState({ isModelReady: false, isDownloading: true }),
      calls: [], error: START_TEXTS.modelDownloading, download: true,
    },
    {
      name: 'the speech model missing: its download starts',
      setup: () => useModelStore.setState({ isModelReady: false, isDownloading: false }),
      calls: ['download_model'], error: START_TEXTS.modelMissing, download: true,
    },
    {
      name: 'the microphone check failing, with an old id in the store',
      setup: (shell: ReturnType<typeof recordingShell>) => {
        useRecordingStore.setState({ sessionId: 'done-before' });
        shell.handle('check_microphone_permission', () => Promise.reject('マイクへのアクセスが拒否されました'));
      },
      calls: ['check_microphone_permission'], error: 'マイクへのアクセスが拒否されました', download: false,
    },
    {
      name: 'start_recording failing: the new session is deleted',
      setup: (shell: ReturnType<typeof recordingShell>) => shell.handle('start_recording', () => Promise.reject('Already recording')),
      calls: ['check_microphone_permission', 'POST /sessions', 'start_recording', 'DELETE /sessions/new-1'], error: 'Already recording', download: false,
    },
    {
      name: 'the translation model missing',
      mode: 'translate' as const,
      setup: () => useTranslationModelStore.setState({ models: [{ ...SENSE_VOICE, isReady: false }] }),
      calls: ['check_microphone_permission'], error: START_TEXTS.translationMissing, download: false,
    },
    {
      name: 'the translation model of another type',
      mode: 'translate' as const,
      setup: () => useTranslationModelStore.setState({ models: [{ ...SENSE_VOICE, modelType: 'streaming' }] }),
      calls: ['check_microphone_permission'], error: START_TEXTS.translationUnknownType, download: false,
    },
    {
      name: 'the translation model failing to load',
      mode: 'translate' as const,
      setup: (shell: ReturnType<typeof recordingShell>) => {
        useTranslationModelStore.setState({ models: [SENSE_VOICE] });
        shell.handle('load_translation_model', () => Promise.reject('Unsupported model type for translation: x'));
      },
      calls: ['check_microphone_permission', 'load_translation_model'], error: 'Unsupported model type for translation: x', download: false,
    },
  ])('fails with $name', async ({ setup, calls, error, download, mode }) => {
    const shell = recordingShell();
    setup(shell);
    await quickRecord({ sessionMode: mode ?? 'meeting', translationLanguage: mode ? 'multilingual' : null });
    await flush();
    expect(callLog(shell)).toEqual(calls);
    expect(useRecordingStore.getState()).toMatchObject({ status: 'idle', sessionId: null, error });
    expect(useModelStore.getState().isDownloading).toBe(download);
    expect(shell.emitted.filter((e) => e.event === 'overlay-reset')).toHaveLength(calls.includes('start_recording') ? 1 : 0);
  });

  it('a failed start clears the selection of the session it deleted; a failed delete is only logged', async () => {
    const shell = recordingShell({ 'DELETE /sessions/new-1': () => Promise.reject('500: down') });
    shell.handle('start_recording', () => Promise.reject('Failed to open input device'));
    await quickRecord();
    expect(useRecordingStore.getState()).toMatchObject({ status: 'idle', sessionId: null, error: 'Failed to open input device' });

    const again = recordingShell();
    again.handle('start_recording', () => Promise.reject('Failed to open input device'));
    await quickRecord();
    expect(useUIStore.getState().selectedSessionId).toBeNull();
  });

  it('one start at a time, whichever trigger, and none while a recording runs', async () => {
    const shell = recordingShell();
    await Promise.all([quickRecord({ sessionMode: 'lecture' }), startMeetingRecording(), quickRecord()]);
    expect(callLog(shell).filter((c) => c === 'POST /sessions')).toHaveLength(1);
    await quickRecord();
    expect(callLog(shell).filter((c) => c === 'start_recording')).toHaveLength(1);
  });
});
