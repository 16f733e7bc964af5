import { beforeEach, describe, expect, it } from 'vitest';
import { startTranscriptRelay } from '../../../src/features/recording/transcriptRelay';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { flush, installFakeShell, type FakeShell } from '../harness';
import { resetStores } from './fixture';

type Reply = { translated?: string };

/** A relay over a fake shell whose /translate answers from `replies` in order (a function may hold one). */
async function relay(replies: (Reply | (() => Promise<Reply>))[] = []) {
  const asked: unknown[] = [];
  const shell = installFakeShell({
    'POST /translate': (_p, body) => {
      asked.push(body);
      const r = replies.shift() ?? { translated: '' };
      return typeof r === 'function' ? r() : r;
    },
  });
  const stop = startTranscriptRelay();
  await flush();
  return { shell, asked, stop };
}

const chunksEmitted = (shell: FakeShell) => shell.emitted.filter((e) => e.event === 'overlay-translation-chunk').map((e) => e.payload);
const translation = (shell: FakeShell, type: 'partial' | 'final', text: string, detectedLang?: string) =>
  shell.fire('stt-transcript', { type, text, source: 'translation_ondevice', ...(detectedLang ? { detectedLang } : {}) });

beforeEach(() => {
  resetStores();
  useRecordingStore.setState({ status: 'recording', sessionId: 's1' });
});

describe('live transcript', () => {
  it('a partial hands on what the bridge says it added; a final, which it does not, none', async () => {
    const { shell } = await relay();
    const appended = { at: 3, text: 'bbb' };
    shell.fire('stt-transcript', Object.defineProperty({ type: 'partial', text: 'aaabbb', source: 'ondevice' } as const, 'appended', { value: appended }));
    expect(useRecordingStore.getState()).toMatchObject({ liveTranscript: 'aaabbb', liveTranscriptAppended: appended });
    shell.fire('stt-transcript', { type: 'final', text: 'ccc', source: 'ondevice' });
    expect(useRecordingStore.getState().liveTranscriptAppended).toBeNull();
  });

  it('partials replace the text; finals also count and add a turn timed by the elapsed time', async () => {
    const { shell } = await relay();
    shell.fire('recording-elapsed', 1_500);
    shell.fire('stt-transcript', { type: 'partial', text: 'aaa', source: 'ondevice' });
    expect(useRecordingStore.getState()).toMatchObject({ liveTranscript: 'aaa', chunkCount: 0, elapsedMs: 1_500 });
    shell.fire('stt-transcript', { type: 'final', text: 'a'.repeat(40), source: 'cloud' });
    shell.fire('recording-elapsed', 12_345);
    shell.fire('stt-transcript', { type: 'final', text: 'ab cd ef ', source: 'cloud' });
    const s = useRecordingStore.getState();
    expect(s.chunkCount).toBe(2);
    expect(s.liveTranscript).toBe('ab cd ef ');
    expect(s.liveTranscriptTurns.map((t) => [t.sessionId, t.startMs, t.endMs, t.stableKey])).toEqual([
      ['s1', 0, 1_500, `t-0-${'a'.repeat(20)}`],
      ['s1', 11_895, 12_345, 't-12000-abcdef'],
    ]);
    const [a, b] = s.liveTranscriptTurns.map((t) => Number(t.id.slice(5)));
    expect(b).toBe(a + 1);
  });

  it("the stop's on-device final, its last window, is added to the text so far; its turn holds the whole text", async () => {
    const { shell } = await relay();
    shell.fire('recording-elapsed', 8_000);
    shell.fire('stt-transcript', { type: 'partial', text: '最初の六秒に話したこと', source: 'ondevice' });
    shell.fire('stt-transcript', { type: 'final', text: 'したこと最後の二秒', source: 'ondevice' });
    const s = useRecordingStore.getState();
    expect(s.liveTranscript).toBe('最初の六秒に話したこと最後の二秒');
    expect(s.liveTranscriptTurns.map((t) => t.text)).toEqual(['最初の六秒に話したこと最後の二秒']);
  });

  it("the stop's on-device backup of a cloud recording does not repeat what the cloud heard", async () => {
    const { shell } = await relay();
    useRecordingStore.setState({ mode: 'cloud' });
    const heard = 'We agreed on the budget. The next meeting is on Wednesday next week.';
    shell.fire('stt-transcript', { type: 'final', text: heard, source: 'cloud' });
    shell.fire('stt-transcript', { type: 'final', text: 'the next meeting is on Wednesday next week. Thanks all', source: 'ondevice_backup' });
    expect(useRecordingStore.getState().liveTranscript).toBe(`${heard} Thanks all`);
  });

  it('a cloud fallback goes back to on-device with a notice; other statuses change nothing', async () => {
    const { shell } = await relay();
    useRecordingStore.setState({ mode: 'cloud' });
    shell.fire('cloud-stt-status', { event: 'error', message: 'x' });
    expect(useRecordingStore.getState()).toMatchObject({ mode: 'cloud', error: null });
    shell.fire('cloud-stt-status', { event: 'fallback', message: 'Not authenticated' });
    expect(useRecordingStore.getState()).toMatchObject({ mode: 'ondevice', error: 'クラウドSTT接続失敗: Not authenticated。オンデバイスに切替' });
  });

  it('a sound server that sends nothing is noted until it sends again', async () => {
    const { shell } = await relay();
    shell.fire('recording-stalled', { stalled: true });
    expect(useRecordingStore.getState().soundStalled).toBe(true);
    shell.fire('recording-stalled', { stalled: false });
    expect(useRecordingStore.getState().soundStalled).toBe(false);
  });

  it('its listeners go when it stops', async () => {
    const { shell, stop } = await relay();
    expect(shell.listenerCount('stt-transcript')).toBe(1);
    stop();
    expect(['stt-transcript', 'recording-elapsed', 'cloud-stt-status', 'recording-stalled'].map((e) => shell.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});

describe('translation relay', () => {
  it('translates each new final into Japanese, adds it and relays it to the overlay', async () => {
    const { shell, asked } = await relay([{ translated: 'おはよう' }, { translated: 'good night' }, () => Promise.reject('500: down')]);
    useRecordingStore.setState({ translationLanguage: 'multilingual' });
    translation(shell, 'partial', 'good');
    expect(useRecordingStore.getState().pendingOriginal).toBe('good');
    translation(shell, 'final', 'good morning', 'en');
    expect(useRecordingStore.getState()).toMatchObject({ pendingOriginal: 'good morning', chunkCount: 1 });
    await flush();
    translation(shell, 'final', 'good night');
    await flush();
    translation(shell, 'final', 'thanks a lot', 'ko');
    await flush();
    expect(asked).toEqual([
      { text: 'good morning', source: 'en', target: 'ja' },
      { text: 'good night', source: 'auto', target: 'ja' },
      { text: 'thanks a lot', source: 'ko', target: 'ja' },
    ]);
    const expected = [
      { original: 'good morning', translated: 'おはよう' },
      { original: 'good night', translated: '(翻訳不可)' },
      { original: 'thanks a lot', translated: '(翻訳エラー)' },
    ];
    expect(useRecordingStore.getState().translationChunks).toEqual(expected);
    expect(chunksEmitted(shell)).toEqual(expected);
    expect(useRecordingStore.getState().pendingOriginal).toBe('');
  });

  it('Japanese speech is never sent to the backend and shows the same text on both sides', async () => {
    const { shell, asked } = await relay();
    translation(shell, 'final', 'こんにちは', 'ja');
    expect(asked).toEqual([]);
    expect(chunksEmitted(shell)).toEqual([{ original: 'こんにちは', translated: 'こんにちは' }]);
  });

  it('a repeated final is dropped and clears the pending text, so the stop does not wait for it', async () => {
    const { shell, asked } = await relay([{ translated: 'こんにちは' }]);
    translation(shell, 'final', 'hello', 'en');
    await flush();
    translation(shell, 'partial', 'hello!');
    expect(useRecordingStore.getState().pendingOriginal).toBe('hello!');
    translation(shell, 'final', 'hello!', 'en');
    expect(useRecordingStore.getState()).toMatchObject({ pendingOriginal: '', chunkCount: 1 });
    expect(asked).toHaveLength(1);
  });

  it('a reply that arrives after a new recording started is dropped', async () => {
    let release: (r: Reply) => void = () => undefined;
    const { shell } = await relay([() => new Promise<Reply>((r) => (release = r))]);
    translation(shell, 'final', 'late words', 'en');
    useRecordingStore.getState().reset();
    useRecordingStore.setState({ sessionId: 's2', status: 'recording' });
    release({ translated: '遅い言葉' });
    await flush();
    expect(useRecordingStore.getState().translationChunks).toEqual([]);
    expect(chunksEmitted(shell)).toEqual([]);
  });
});
