import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AUTO_QUESTION, closeNotice, overlayRequests, startInterviewAutoQuestion, startOverlayEvents } from '../../../src/features/overlay/overlayEvents';
import { useOverlayStore } from '../../../src/features/overlay/overlayStore';
import type { OverlayStateArgs, RecordingNotice } from '../../../src/bridge';
import { installFakeShell, useFakeTime } from '../harness';

const state = (f: Partial<OverlayStateArgs> = {}): OverlayStateArgs => ({
  isRecording: true, isPaused: false, elapsedMs: 1000, chunkCount: 2, mode: 'cloud', sessionMode: 'meeting', meetingTitle: '', translationLanguage: null, ...f,
});
const o = () => useOverlayStore.getState();

let stops: (() => void)[] = [];
beforeEach(() => useOverlayStore.setState(useOverlayStore.getInitialState()));
afterEach(() => {
  for (const s of stops) s();
  stops = [];
});

async function overlayPage() {
  const time = useFakeTime();
  const shell = installFakeShell({}, 'overlay').handle('hide_overlay', () => null).handleShell('window.show', () => null);
  stops.push(startOverlayEvents());
  await time.flush();
  return { shell, time };
}

describe('overlay events', () => {
  it('a recording start resets all but the protection and opens compact; its end hides and clears the transcript but keeps the answer', async () => {
    const { shell } = await overlayPage();
    o().set({ captureProtected: true, assistAnswer: 'old', partialText: 'stale', mode: 'folded' });
    shell.fire('overlay-sync-state', state({ sessionMode: 'interview', translationLanguage: 'en' }));
    expect(o()).toMatchObject({
      mode: 'compact', isRecording: true, elapsedMs: 1000, chunkCount: 2, sttMode: 'cloud', sessionMode: 'interview', translationLanguage: 'en',
      captureProtected: true, assistAnswer: '', partialText: '',
    });
    expect(shell.shellCalls.map((c) => c.op)).toEqual(['window.show']);

    shell.fire('overlay-sync-state', state({ sessionMode: '', meetingTitle: null, isPaused: true, elapsedMs: 5000 }));
    expect(o()).toMatchObject({ sessionMode: 'interview', isPaused: true, elapsedMs: 5000, mode: 'compact' });
    shell.fire('stt-transcript', { type: 'partial', text: '話し中', source: 'ondevice' });
    o().set({ assistAnswer: '最後の回答' });

    shell.fire('overlay-sync-state', state({ isRecording: false, isPaused: false }));
    expect(o()).toMatchObject({ mode: 'hidden', isRecording: false, partialText: '', elapsedMs: 0, assistAnswer: '最後の回答' });
    expect(shell.calls.map((c) => c.cmd)).toEqual(['hide_overlay']);
  });

  it('drops transcripts and chunks while not recording; keeps one chunk per repeated original', async () => {
    const { shell } = await overlayPage();
    shell.fire('stt-transcript', { type: 'final', text: '早すぎる', source: 'ondevice' });
    shell.fire('overlay-translation-chunk', { original: 'early', translated: '早い' });
    expect(o()).toMatchObject({ partialText: '', translationChunks: [] });

    shell.fire('overlay-sync-state', state({ translationLanguage: 'en' }));
    shell.fire('stt-transcript', { type: 'partial', text: 'Hello', source: 'translation_ondevice' });
    shell.fire('stt-transcript', { type: 'final', text: 'Hello there', source: 'translation_ondevice' });
    expect(o()).toMatchObject({ pendingOriginal: 'Hello there', partialText: '' });
    shell.fire('stt-transcript', { type: 'final', text: '確定', source: 'cloud' });
    shell.fire('stt-transcript', { type: 'partial', text: '途中', source: 'ondevice_backup' });
    expect(o().partialText).toBe('途中');
    // What the bridge says it added goes with the text to the panel, which reads only that.
    const appended = { at: 2, text: 'の話' };
    shell.fire('stt-transcript', Object.defineProperty({ type: 'partial', text: '途中の話', source: 'ondevice' } as const, 'appended', { value: appended }));
    expect(o()).toMatchObject({ partialText: '途中の話', partialAppended: appended });
    shell.fire('stt-transcript', { type: 'final', text: '途中の話。', source: 'ondevice' });
    expect(o()).toMatchObject({ partialText: '途中の話。', partialAppended: null });

    for (const original of ['Hello there', 'Hello there', 'there', 'Hello there you', 'Hello there, how are you today', 'Nice to meet you']) {
      shell.fire('overlay-translation-chunk', { original, translated: `訳:${original}` });
    }
    expect(o().translationChunks.map((c) => c.original)).toEqual(['Hello there', 'Nice to meet you']);
    expect(o().pendingOriginal).toBe('');
  });

  it('levels: the louder of microphone and system, clamped; elapsed, mode, pass-through and protection', async () => {
    const { shell } = await overlayPage();
    shell.fire('audio-level-mic', { db: -33, rms: 0, peak: 0 });
    shell.fire('audio-level-system', { db: -60, rms: 0, peak: 0 });
    expect(o().audioLevel).toBeCloseTo(0.5, 9);
    shell.fire('audio-level-system', { db: 10, rms: 0, peak: 0 });
    expect(o().audioLevel).toBe(1);
    shell.fire('recording-elapsed', 4200);
    expect(o().elapsedMs).toBe(4200);
    shell.fire('recording-elapsed', 'x' as never);
    expect(o().elapsedMs).toBe(0);
    shell.fire('overlay-set-mode', 'answer' as never);
    shell.fire('overlay-set-mode', 'huge' as never);
    expect(o().mode).toBe('answer');
    shell.fire('overlay-set-passthrough', true);
    shell.fire('overlay-capture-protected', true);
    expect(o()).toMatchObject({ passThrough: true, captureProtected: true });
  });

  it('a repeated state push, a level within one step of the shown one, the same elapsed time and a push older than it redraw nothing', async () => {
    const { shell } = await overlayPage();
    shell.fire('overlay-sync-state', state());
    shell.fire('audio-level-mic', { db: -33, rms: 0, peak: 0 });
    let updates = 0;
    const unsubscribe = useOverlayStore.subscribe(() => updates++);
    shell.fire('overlay-sync-state', state());
    shell.fire('audio-level-mic', { db: -33.2, rms: 0, peak: 0 });
    shell.fire('audio-level-system', { db: -50, rms: 0, peak: 0 });
    shell.fire('recording-elapsed', 1000);
    expect(updates).toBe(0);
    shell.fire('audio-level-mic', { db: -20, rms: 0, peak: 0 });
    shell.fire('overlay-sync-state', state({ elapsedMs: 1200 }));
    expect(updates).toBe(2);
    // The main window's push carries the elapsed time it had heard: one sent before the
    // newest tick reached it does not take the shown time back.
    shell.fire('recording-elapsed', 2000);
    shell.fire('overlay-sync-state', state({ elapsedMs: 1500 }));
    expect(updates).toBe(3);
    expect(o().elapsedMs).toBe(2000);
    unsubscribe();
  });

  it('assistance answers: structured, appended chunks, done, errors; overlay-reset closes it', async () => {
    const { shell } = await overlayPage();
    o().set({ assistLoading: true, assistOpen: true, assistQuery: 'q' });
    shell.fire('assist-response', { type: 'structured', structured: { answer: 'A', shortSummary: '', todos: [{ task: 't' }], factCheck: { verdictLabel: 'v' } } });
    expect(o()).toMatchObject({ assistAnswer: 'A', assistSummary: null, assistTodos: [{ task: 't' }], assistDecisions: [], assistFactCheck: { verdictLabel: 'v' }, assistLoading: false });
    o().set({ assistLoading: true });
    shell.fire('assist-response', { type: 'chunk', text: '+B' });
    expect(o()).toMatchObject({ assistAnswer: 'A+B', assistLoading: true });
    shell.fire('assist-response', { type: 'done' });
    expect(o().assistLoading).toBe(false);
    shell.fire('assist-response', { type: 'error', error: '' });
    expect(o().assistError).toBe('Assist に失敗しました');
    shell.fire('overlay-reset', {});
    expect(o()).toMatchObject({ assistOpen: false, assistQuery: '', assistAnswer: '', assistError: null, assistLoading: false });
  });

  it('a notice of the storage shows the overlay and outlasts the recording until closed; a new recording starts without it', async () => {
    const { shell } = await overlayPage();
    const notice = (kind: RecordingNotice['kind'], message: string): RecordingNotice => ({ sessionId: 's', kind, message });
    // The journal's notice comes during the start, before its first push.
    shell.fire('overlay-reset', {});
    shell.fire('recording-notice', notice('journal', '控えを保存できません'));
    shell.fire('overlay-sync-state', state());
    expect(o()).toMatchObject({ notice: '控えを保存できません', mode: 'compact', isRecording: true });
    shell.fire('recording-notice', notice('exit', '終了を待っています'));
    shell.fire('recording-notice', notice('files', '空き容量がなくなったため、録音を停止しました。'));
    shell.fire('recording-notice', { kind: 'files' } as never);
    expect(o().notice).toBe('空き容量がなくなったため、録音を停止しました。');
    shell.fire('overlay-sync-state', state({ isRecording: false }));
    expect(o()).toMatchObject({ notice: '空き容量がなくなったため、録音を停止しました。', mode: 'compact', isRecording: false });
    expect(shell.calls.map((c) => c.cmd)).toEqual([]);
    closeNotice();
    expect(o()).toMatchObject({ notice: null, mode: 'hidden' });
    expect(shell.calls.map((c) => c.cmd)).toEqual(['hide_overlay']);

    // Told while hidden: shown; the next recording's reset clears it.
    shell.fire('recording-notice', notice('files', '書き込めなくなった'));
    expect(o()).toMatchObject({ notice: '書き込めなくなった', mode: 'compact' });
    expect(shell.shellCalls.map((c) => c.op)).toEqual(['window.show', 'window.show', 'window.show']);
    shell.fire('overlay-reset', {});
    shell.fire('overlay-sync-state', state());
    expect(o().notice).toBeNull();
  });

  it('in an interview each answer becomes one coach message', async () => {
    const { shell } = await overlayPage();
    shell.fire('overlay-sync-state', state({ sessionMode: 'interview' }));
    shell.fire('assist-response', { type: 'structured', structured: { answer: '結論から' } });
    shell.fire('assist-response', { type: 'done' });
    shell.fire('assist-response', { type: 'chunk', text: 'です' });
    shell.fire('assist-response', { type: 'done' });
    expect(o().interviewMessages.map((m) => [m.role, m.text])).toEqual([['ai', '結論から'], ['ai', '結論からです']]);
  });
});

describe('requests and the interview auto-question', () => {
  it('pause/resume, stop with the live text, shield flipped at once, questions', async () => {
    const { shell } = await overlayPage();
    o().set({ isRecording: true, partialText: '今の話', captureProtected: false, assistAnswer: 'old', assistFactCheck: { verdictLabel: 'x' } });
    overlayRequests.togglePause();
    o().set({ isPaused: true });
    overlayRequests.togglePause();
    overlayRequests.stop();
    overlayRequests.toggleShield();
    expect(o().captureProtected).toBe(true);
    overlayRequests.ask('要約', 'summary');
    expect(o()).toMatchObject({ assistQuery: '要約', assistAnswer: '', assistLoading: true, assistError: null });
    overlayRequests.followUp('本当？');
    expect(o()).toMatchObject({ assistQuery: '本当？', assistFactCheck: null, assistLoading: true });
    expect(shell.emitted.map((e) => [e.event, e.payload])).toEqual([
      ['overlay-control', { action: 'pause' }],
      ['overlay-control', { action: 'resume' }],
      ['overlay-control', { action: 'stop', overlayTranscript: '今の話' }],
      ['overlay-control', { action: 'shield', value: true }],
      ['overlay-assist', { query: '要約', preset: 'summary' }],
      ['overlay-assist', { query: '本当？', preset: null }],
    ]);
  });

  it('asks by itself 4 s after the interviewer stops, once per question, not while loading', async () => {
    const { shell, time } = await overlayPage();
    stops.push(startInterviewAutoQuestion());
    const asks = () => shell.emitted.filter((e) => e.event === 'overlay-assist').map((e) => e.payload);
    o().set({ isRecording: true, sessionMode: 'interview', partialText: '自己紹介を' });
    await time.advance(3000);
    o().set({ partialText: '自己紹介をお願いします。あなたの強みは何ですか' });
    await time.advance(3999);
    expect(asks()).toEqual([]);
    await time.advance(1);
    expect(asks()).toEqual([{ query: AUTO_QUESTION, preset: 'what_to_say' }]);
    expect(o().interviewMessages.map((m) => [m.role, m.text])).toEqual([['interviewer', '自己紹介をお願いします。あなたの強みは何ですか']]);

    // Within the 5 s mark nothing is asked; later only the new part counts, and only when long enough.
    o().set({ assistLoading: false, partialText: o().partialText + ' では次に志望動機を教えてください' });
    await time.advance(4000);
    expect(asks()).toHaveLength(1);
    o().set({ partialText: o().partialText + '。' });
    await time.advance(4000);
    expect(asks()).toHaveLength(2);
    expect(o().interviewMessages.slice(-1)[0].text).toBe('では次に志望動機を教えてください。');

    o().set({ assistLoading: false, partialText: o().partialText + '短い' });
    await time.advance(10_000);
    o().set({ assistLoading: true, partialText: o().partialText + 'けれども大事な質問がもう一つあります' });
    await time.advance(10_000);
    expect(asks()).toHaveLength(2);
  });
});
