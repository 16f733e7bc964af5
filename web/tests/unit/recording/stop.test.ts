import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fullStopRecording, handOverOverlayTranscript } from '../../../src/features/recording/stop';
import { handleRecordingControl } from '../../../src/features/recording/control';
import { useRecordingStore, type LiveTurn } from '../../../src/stores/recordingStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useAuthStore } from '../../../src/stores/authStore';
import { flush, useFakeTime } from '../harness';
import { bodyOf, recordingShell, resetStores } from './fixture';
import { startTranscriptRelay } from '../../../src/features/recording/transcriptRelay';

const ID = 'sess-0123456789abcdef';
const P = `/sessions/${ID}`;

const turn = (n: number, text: string): LiveTurn => ({
  id: `turn-${n}`, sessionId: ID, speakerId: null, speakerLabel: 'unknown', startMs: n * 1000, endMs: n * 1000 + 500, text,
  source: 'live_stt', revision: 0, stableKey: `t-${n}000-${text}`,
});

/** The backend of the stop: every write answers, and is listed with its body. */
function stopShell(overrides: Record<string, (path: string, body: unknown) => unknown> = {}) {
  const ok = () => ({ ok: true });
  return recordingShell({
    [`POST ${P}/transcript`]: ok,
    [`POST ${P}/transcript_chunks:append`]: ok,
    [`POST ${P}/turns:batchUpsert`]: ok,
    [`POST ${P}:finalize`]: ok,
    ...overrides,
  });
}

const log = (shell: ReturnType<typeof recordingShell>) =>
  shell.calls.map((c) => (c.cmd.startsWith('api_') ? [`${c.cmd.slice(4).toUpperCase()} ${String(c.args.path)}`, c.args.body] : [c.cmd, c.args]));

function recording(fields: Partial<ReturnType<typeof useRecordingStore.getState>> = {}) {
  useRecordingStore.setState({ status: 'recording', sessionId: ID, mode: 'ondevice', sessionMode: 'lecture', ...fields });
}

beforeEach(() => {
  resetStores();
  useAuthStore.setState({ user: { accountId: 'acct-1' } });
});

async function stop() {
  const run = fullStopRecording();
  await vi.runAllTimersAsync();
  await run;
}

describe('fullStopRecording', () => {
  it('stores transcript, chunks and turns, finalises, caches and uploads, in this order', async () => {
    useFakeTime();
    const shell = stopShell();
    const text = 'あ'.repeat(1000);
    recording({ elapsedMs: 95_000, liveTranscript: text, liveTranscriptTurns: [turn(1, 'あ'), turn(2, 'い')] });
    await stop();

    expect(log(shell)).toEqual([
      ['stop_recording', {}],
      [`POST ${P}/transcript`, { transcriptText: text, source: 'device_sherpa', isFinal: true }],
      [`POST ${P}/transcript_chunks:append`, {
        chunks: [0, 1, 2, 3].map((i) => ({ text: 'あ'.repeat(250), startMs: i * 30_000, endMs: Math.min((i + 1) * 30_000, 95_000) })),
      }],
      [`POST ${P}/turns:batchUpsert`, { turns: [turn(1, 'あ'), turn(2, 'い')] }],
      [`POST ${P}:finalize`, { generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} }],
      ['cache_audio', { sessionId: ID, sourcePath: '/rec/s_mix.wav' }],
      ['start_background_upload', { sessionId: ID }],
    ]);
    expect(useRecordingStore.getState()).toMatchObject({
      status: 'idle', sessionId: ID, liveTranscript: text, lastSessionId: ID, lastSessionTranscript: text, error: null,
    });
    expect(meetingSpaceStore.getState().pendingSessionId).toBe(ID);
    expect(useUIStore.getState().selectedSessionId).toBe(ID);
    expect(JSON.parse(localStorage.getItem('tessaran:audioCacheOrigins')!)).toEqual({ [ID]: { accountId: 'acct-1', apiEnv: 'production' } });
  });

  it('19 clean characters: no transcript and no chunks, but turns, finalize, cache and upload', async () => {
    useFakeTime();
    const shell = stopShell();
    recording({ elapsedMs: 10_000, liveTranscript: '  ' + 'x'.repeat(19) + '  ', liveTranscriptTurns: [turn(1, 'x')] });
    await stop();
    expect(log(shell).map(([c]) => c)).toEqual(['stop_recording', `POST ${P}/turns:batchUpsert`, `POST ${P}:finalize`, 'cache_audio', 'start_background_upload']);
    expect(useRecordingStore.getState().lastSessionId).toBe(ID);
  });

  it('a failed stop_recording still stores and finalises, and caches nothing', async () => {
    useFakeTime();
    const shell = stopShell();
    shell.handle('stop_recording', () => Promise.reject('Not recording'));
    recording({ elapsedMs: 0, liveTranscript: 'x'.repeat(30) });
    await stop();
    expect(log(shell).map(([c]) => c)).toEqual(['stop_recording', `POST ${P}/transcript`, `POST ${P}:finalize`]);
    expect(useRecordingStore.getState().status).toBe('idle');
  });

  it('the overlay text wins when longer; the system audio mix else the microphone file is cached', async () => {
    useFakeTime();
    const shell = stopShell();
    shell.handle('stop_recording', () => ({ micPath: '/rec/m.wav', systemPath: null, mixedPath: null }));
    recording({ elapsedMs: 1_000, liveTranscript: 'short live text' });
    handleRecordingControl({ action: 'stop', overlayTranscript: 'the overlay heard a little more than that' });
    await vi.runAllTimersAsync();
    expect(shell.calls.find((c) => c.args.path === `${P}/transcript`)!.args.body).toMatchObject({ transcriptText: 'the overlay heard a little more than that' });
    expect(shell.calls.find((c) => c.cmd === 'cache_audio')!.args).toEqual({ sessionId: ID, sourcePath: '/rec/m.wav' });

    // The handed-over text went with that stop, and one handed over while idle is dropped.
    handleRecordingControl({ action: 'stop', overlayTranscript: 'a long text the overlay sent while nothing was recorded' });
    await vi.runAllTimersAsync();
    recording({ liveTranscript: 'another recording, its own words' });
    await stop();
    expect(shell.calls.filter((c) => c.args.path === `${P}/transcript`)[1].args.body).toMatchObject({ transcriptText: 'another recording, its own words' });
  });

  it('a transcript save that gives up shows the failure and the flow goes on', async () => {
    useFakeTime();
    const shell = stopShell({ [`POST ${P}/transcript`]: () => Promise.reject('503: Service Unavailable') });
    recording({ elapsedMs: 1_000, liveTranscript: 'y'.repeat(2_345), sessionMode: 'meeting', mode: 'cloud' });
    await stop();
    expect(shell.calls.filter((c) => c.args.path === `${P}/transcript`)).toHaveLength(3);
    expect(shell.calls.find((c) => c.args.path === `${P}/transcript`)!.args.body).toMatchObject({ source: 'cloud' });
    expect(useRecordingStore.getState()).toMatchObject({
      status: 'idle',
      // The reply goes to the log; the user reads what failed in Japanese.
      error: '文字起こしの保存に失敗しました: サーバーでエラーが発生しました（503）。しばらくしてから再試行してください。 (session=…89abcdef / 2.3k字 / source=cloud)',
    });
    expect(shell.calls.at(-1)!.cmd).toBe('start_background_upload');
  });

  it('a translation waits for the pending piece, then stores the swapped form without chunks', async () => {
    useFakeTime();
    const shell = stopShell();
    recording({
      elapsedMs: 60_000, sessionMode: 'translate', translationLanguage: 'multilingual', pendingOriginal: 'last words',
      translationChunks: [{ original: 'good morning everyone', translated: 'みなさんおはようございます' }],
    });
    const run = fullStopRecording();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['stop_recording']);
    useRecordingStore.getState().addTranslationChunk({ original: 'last words', translated: '最後の言葉' });
    await vi.advanceTimersByTimeAsync(200);
    await run;
    const stored = '===ORIGINAL===\nみなさんおはようございます\n最後の言葉\n===TRANSLATION===\ngood morning everyone\nlast words';
    expect(log(shell).map(([c, b]) => (c === `POST ${P}/transcript` ? b : c))).toEqual([
      'stop_recording', { transcriptText: stored, source: 'translate', isFinal: true }, `POST ${P}:finalize`, 'cache_audio', 'start_background_upload',
    ]);
  });

  it('waits for every translation still in flight, not only the first to answer', async () => {
    useFakeTime();
    const delays = [100, 2_000];
    const shell = stopShell({
      'POST /translate': (_p, body) => {
        const { text } = body as { text: string };
        return new Promise((r) => setTimeout(() => r({ translated: `訳:${text}` }), delays.shift()));
      },
    });
    const stopRelay = startTranscriptRelay();
    await vi.advanceTimersByTimeAsync(0);
    recording({ elapsedMs: 60_000, sessionMode: 'translate', translationLanguage: 'en' });
    for (const text of ['first sentence here', 'and the second one']) {
      shell.fire('stt-transcript', { type: 'final', text, source: 'translation_ondevice', detectedLang: 'en' });
    }
    await stop();
    stopRelay();
    expect(bodyOf(shell, 'POST', `${P}/transcript`)).toEqual({
      transcriptText: '===ORIGINAL===\n訳:first sentence here\n訳:and the second one\n===TRANSLATION===\nfirst sentence here\nand the second one',
      source: 'translate',
      isFinal: true,
    });
  });

  it('a translation whose pending piece never comes is stopped after 5 s', async () => {
    useFakeTime();
    const shell = stopShell();
    recording({ translationLanguage: 'multilingual', pendingOriginal: 'never translated' });
    const run = fullStopRecording();
    await vi.advanceTimersByTimeAsync(4_900);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['stop_recording']);
    await vi.advanceTimersByTimeAsync(300);
    await run;
    expect(shell.calls.map((c) => c.cmd)).toContain('api_post');
  });

  it('a second stop during a stop, and a stop while not recording, do nothing', async () => {
    useFakeTime();
    const shell = stopShell();
    await stop();
    expect(shell.calls).toEqual([]);
    recording({ liveTranscript: 'z'.repeat(25) });
    const first = fullStopRecording();
    const second = fullStopRecording();
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(shell.calls.filter((c) => c.cmd === 'stop_recording')).toHaveLength(1);
    expect(shell.calls.filter((c) => c.args.path === `${P}:finalize`)).toHaveLength(1);
  });

  it('failures of chunks, turns, finalize, cache and upload are only logged; the stop ends idle', async () => {
    useFakeTime();
    const fail = () => Promise.reject('500: down');
    const shell = stopShell({
      [`POST ${P}/transcript_chunks:append`]: fail,
      [`POST ${P}/turns:batchUpsert`]: () => Promise.reject('400: bad'),
      [`POST ${P}:finalize`]: fail,
    });
    shell.handle('cache_audio', () => Promise.reject('Failed to copy'));
    shell.handle('start_background_upload', () => Promise.reject('Not authenticated'));
    recording({ elapsedMs: 5_000, liveTranscript: 'w'.repeat(40), liveTranscriptTurns: [turn(1, 'w')] });
    await stop();
    expect(useRecordingStore.getState()).toMatchObject({ status: 'idle', error: null });
    expect(shell.calls.filter((c) => c.args.path === `${P}/transcript_chunks:append`)).toHaveLength(3);
    expect(shell.calls.filter((c) => c.args.path === `${P}/turns:batchUpsert`)).toHaveLength(1);
    expect(shell.calls.at(-1)!.cmd).toBe('start_background_upload');
    expect(localStorage.getItem('tessaran:audioCacheOrigins')).toBeNull();
  });
});

describe('pause and resume', () => {
  it('change the status only when the native call succeeds', async () => {
    const shell = recordingShell();
    shell.handle('pause_recording', () => null).handle('resume_recording', () => Promise.reject('Not recording'));
    recording();
    handleRecordingControl({ action: 'pause' });
    await vi.waitFor(() => expect(useRecordingStore.getState().status).toBe('paused'));
    handleRecordingControl({ action: 'resume' });
    await flush();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['pause_recording', 'resume_recording']);
    expect(useRecordingStore.getState().status).toBe('paused');
    expect(handleRecordingControl({ action: 'shield', value: true })).toBe(false);
  });
});
