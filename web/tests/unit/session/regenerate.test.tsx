import { beforeEach, describe, expect, it } from 'vitest';
import { regenerateTranscript, NO_TRANSLATION_MODEL, NOTHING_RECOGNISED } from '../../../src/features/session/hooks/useTranscriptRegenerator';
import { TranscriptPane } from '../../../src/features/session/components/TranscriptPane';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import type { TranslationModelInfo, TranslationSegment } from '../../../src/bridge';
import { apiCalls, installFakeShell, renderUi, screen, waitFor } from '../harness';
import { resetDetailStores } from './backend';

const model = (isReady: boolean): TranslationModelInfo => ({
  language: 'multilingual', displayName: 'M', modelType: 'offlineSenseVoice', approxSizeMB: 1, missingFiles: [], installedBytes: null, isReady, modelDir: '/m/multi',
});
const seg = (text: string, detectedLang: string | null): TranslationSegment => ({ startMs: 0, endMs: 6000, text, detectedLang });

function regenShell(opts: { ready?: boolean; load?: () => unknown; segments?: TranslationSegment[]; text?: string; translate?: (body: { text: string; source: string }) => unknown; upload?: () => unknown } = {}) {
  const uploads: unknown[] = [];
  const translations: unknown[] = [];
  const shell = installFakeShell({
    'POST /sessions/s1/transcript': (_, body) => {
      uploads.push(body);
      return opts.upload ? opts.upload() : { ok: true };
    },
    'POST /sessions/s1:finalize': () => Promise.reject('500: finalize is ignored'),
    'POST /translate': (_, body) => {
      translations.push(body);
      return opts.translate ? opts.translate(body as never) : { translated: `訳:${(body as { text: string }).text}` };
    },
  });
  shell.handle('check_all_translation_models', () => [model(opts.ready ?? true)]);
  shell.handle('load_translation_model', () => (opts.load ? opts.load() : true) as never);
  shell.handle('batch_transcribe_translate_from_cache', () => {
    shell.fire('batch-transcribe-progress', { sessionId: 's1', progress: 41.6, windowCount: 1, chunkCount: 1 });
    return opts.segments ?? [];
  });
  shell.handle('batch_transcribe_from_cache', () => {
    shell.fire('batch-transcribe-progress', { sessionId: 's1', progress: 83.2, windowCount: 2, textLength: 9 });
    return opts.text ?? '';
  });
  return { shell, uploads, translations };
}

const run = (mode: string | null) => {
  const seen = { progress: [] as number[], phases: [] as string[], recognised: null as string | null };
  const done = regenerateTranscript('s1', mode, {
    progress: (p) => seen.progress.push(p),
    phase: (p) => seen.phases.push(p),
    recognised: (t) => (seen.recognised = t),
  });
  return { seen, done };
};

describe('transcript regeneration', () => {
  beforeEach(() => {
    resetDetailStores();
    useTranslationModelStore.setState({ models: [] });
  });

  it.each([
    ['the model is missing', { ready: false }, NO_TRANSLATION_MODEL],
    ['the model does not load', { load: () => Promise.reject('engine refused') }, '翻訳モデルの読み込みに失敗しました: engine refused'],
    ['no segments', { segments: [] }, NOTHING_RECOGNISED],
  ])('a translation session stops when %s', async (_, opts, text) => {
    const { shell, uploads } = regenShell(opts);
    await expect(run('translate').done).rejects.toThrow(text);
    expect(uploads).toEqual([]);
    expect(shell.listenerCount('batch-transcribe-progress')).toBe(0);
  });

  it('translates segment by segment, keeping ja text and marking failures, then stores and finalises', async () => {
    const { shell, uploads, translations } = regenShell({
      segments: [seg('hello', 'en'), seg('こんにちは', 'ja'), seg('hola', null), seg('ciao', 'it'), seg('salut', 'fr')],
      translate: (b) => (b.text === 'ciao' ? Promise.reject('502: x') : b.text === 'salut' ? { translated: '' } : { translated: `訳:${b.text}` }),
    });
    const { seen, done } = run('translate');
    const text = await done;
    expect(translations).toEqual([
      { text: 'hello', source: 'en', target: 'ja' },
      { text: 'hola', source: 'auto', target: 'ja' },
      { text: 'ciao', source: 'it', target: 'ja' },
      { text: 'salut', source: 'fr', target: 'ja' },
    ]);
    expect(text).toBe('===ORIGINAL===\n訳:hello\nこんにちは\n訳:hola\n(翻訳エラー)\n(翻訳不可)\n===TRANSLATION===\nhello\nこんにちは\nhola\nciao\nsalut');
    expect(uploads).toEqual([{ transcriptText: text, source: 'translate', isFinal: true }]);
    expect(shell.calls.find((c) => c.cmd === 'load_translation_model')?.args).toEqual({ modelDir: '/m/multi', modelType: 'offlineSenseVoice', language: 'auto' });
    expect(seen.phases).toEqual(['文字起こし中', '翻訳中']);
    expect(seen.progress).toEqual([0, 42, 0, 20, 40, 60, 80, 100]);
    expect(apiCalls(shell)).toContain('POST /sessions/s1:finalize');
    expect(shell.listenerCount('batch-transcribe-progress')).toBe(0);
  });

  it.each([
    ['a four-character result', ' 四文字だ ', NOTHING_RECOGNISED],
    ['nothing', '', NOTHING_RECOGNISED],
  ])('another session counts %s as nothing recognised', async (_, text, error) => {
    const { uploads, shell } = regenShell({ text });
    await expect(run('meeting').done).rejects.toThrow(error);
    expect(uploads).toEqual([]);
    expect(shell.listenerCount('batch-transcribe-progress')).toBe(0);
  });

  it('stores what the recogniser heard as the device transcript', async () => {
    const { uploads } = regenShell({ text: '今日は予算の話です' });
    const { seen, done } = run(null);
    expect(await done).toBe('今日は予算の話です');
    expect(seen.progress).toEqual([0, 83]);
    expect(uploads).toEqual([{ transcriptText: '今日は予算の話です', source: 'device_sherpa', isFinal: true }]);
  });

  it('the tab runs it, shows the length, and keeps the recognised text when storing fails', async () => {
    regenShell({ text: '今日は予算の話です', upload: () => Promise.reject('500: store failed') });
    const { user, unmount } = renderUi(<TranscriptPane turns={[]} transcriptText="" sessionId="s1" mode="meeting" positionMs={0} onRegenerated={() => undefined} />);
    await user.click(screen.getByRole('button', { name: '音声から文字起こしを再生成' }));
    expect((await screen.findByRole('alert')).textContent).toBe('文字起こしを再生成できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。');
    expect(screen.getByText('今日は予算の話です')).toBeTruthy();
    unmount();

    let reread = 0;
    regenShell({ text: '今日は予算の話です' });
    const again = renderUi(<TranscriptPane turns={[]} transcriptText="" sessionId="s1" mode="meeting" positionMs={0} onRegenerated={() => (reread += 1)} />);
    await again.user.click(screen.getByRole('button', { name: '音声から文字起こしを再生成' }));
    await waitFor(() => expect(screen.getByText('文字起こしを再生成しました')).toBeTruthy());
    expect(screen.getByText('9 文字')).toBeTruthy();
    expect(reread).toBe(1);
  });
});
