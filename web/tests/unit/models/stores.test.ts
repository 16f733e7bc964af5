import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadProgress, EventName, GemmaModelStatus } from '../../../src/bridge';
import { useModelStore } from '../../../src/stores/modelStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { useGemmaModel } from '../../../src/stores/gemmaModelStore';
import { flush, installFakeShell, type FakeShell } from '../harness';

/** Awaits a condition, looking again after every turn of the event loop. */
const until = (check: () => void) => vi.waitFor(check, { interval: 1 });

/** A command's reply that the test settles when it wants. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const progress = (percent: number, fileName = 'model.int8.onnx'): DownloadProgress => ({
  fileName, fileIndex: 0, totalFiles: 2, bytesDownloaded: 1, totalBytes: 2, percent,
});

const TRANSLATION = {
  language: 'multilingual', displayName: '多言語音声認識モデル (SenseVoice)', modelType: 'offlineSenseVoice', approxSizeMB: 234,
  missingFiles: [], installedBytes: 245_366_784, isReady: true, modelDir: '/models/sense-voice',
};
const GEMMA: GemmaModelStatus = {
  isReady: true, modelPath: '/m/gemma-4-E2B-it-Q4_0.gguf', mmprojPath: '/m/mmproj-gemma-4-e2b-it-q4_0.gguf', modelVariant: 'Q4_0',
  installedBytes: 3_355_443_200, missingFiles: [], modelFilename: 'gemma-4-E2B-it-Q4_0.gguf', mmprojFilename: 'mmproj-gemma-4-e2b-it-q4_0.gguf', canDelete: true,
};

beforeEach(() => {
  useModelStore.setState(useModelStore.getInitialState());
  useTranslationModelStore.setState(useTranslationModelStore.getInitialState());
  useGemmaModel.setState(useGemmaModel.getInitialState());
});

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => errors.mockRestore());

/** The three downloads, seen through one shape: start, fire progress, read what the page shows. */
interface Driver {
  name: string;
  event: EventName;
  command: 'download_model' | 'download_translation_model' | 'download_gemma_model';
  /** Commands run after a success (load or refresh). */
  after: string[];
  setup: (shell: FakeShell) => void;
  start: () => Promise<void>;
  payload: (percent: number) => object;
  view: () => { downloading: boolean; percent: number; error: string | null };
  cancel?: { command: 'cancel_translation_download' | 'cancel_gemma_model_download'; run: () => Promise<void> };
}

const drivers: Driver[] = [
  {
    name: 'speech model',
    event: 'model-download-progress',
    command: 'download_model',
    after: ['load_sherpa_model'],
    setup: (shell) => shell.handle('load_sherpa_model', () => true),
    start: () => useModelStore.getState().retryDownload(),
    payload: (percent) => progress(percent, 'model-download.tar.bz2'),
    view: () => {
      const s = useModelStore.getState();
      return { downloading: s.isDownloading, percent: s.downloadPercent, error: s.downloadError };
    },
  },
  {
    name: 'translation model',
    event: 'translation-model-download-progress',
    command: 'download_translation_model',
    after: ['check_all_translation_models'],
    setup: (shell) => shell.handle('check_all_translation_models', () => [TRANSLATION]),
    start: () => useTranslationModelStore.getState().downloadModel('multilingual'),
    payload: (percent) => ({ language: 'multilingual', ...progress(percent) }),
    view: () => {
      const s = useTranslationModelStore.getState();
      return { downloading: s.downloadingLanguage === 'multilingual', percent: s.downloadProgress, error: s.downloadError };
    },
    cancel: { command: 'cancel_translation_download', run: () => useTranslationModelStore.getState().cancelDownload() },
  },
  {
    name: 'local model',
    event: 'gemma-model-download-progress',
    command: 'download_gemma_model',
    after: ['gemma_model_status'],
    setup: (shell) => shell.handle('gemma_model_status', () => GEMMA),
    start: () => useGemmaModel.getState().download(),
    payload: (percent) => progress(percent, 'gemma-4-E2B-it-Q4_0.gguf'),
    view: () => {
      const s = useGemmaModel.getState();
      return { downloading: s.isDownloading, percent: s.downloadProgress, error: s.downloadError };
    },
    cancel: { command: 'cancel_gemma_model_download', run: () => useGemmaModel.getState().cancelDownload() },
  },
];

function install(d: Driver) {
  const shell = installFakeShell();
  d.setup(shell);
  const replies: ReturnType<typeof deferred<string>>[] = [];
  const listening: number[] = [];
  shell.handle(d.command, () => {
    listening.push(shell.listenerCount(d.event));
    const r = deferred<string>();
    replies.push(r);
    return r.promise;
  });
  const fire = (percent: number) => shell.fire(d.event, d.payload(percent) as never);
  const commands = () => shell.calls.map((c) => c.cmd);
  return { shell, replies, listening, fire, commands };
}

describe.each(drivers)('$name download', (d) => {
  it('listens before it invokes, follows the progress, and stops listening when the call succeeds', async () => {
    const { shell, replies, listening, fire, commands } = install(d);
    const done = d.start();
    await until(() => expect(replies).toHaveLength(1));
    expect(listening).toEqual([1]);
    expect(d.view()).toEqual({ downloading: true, percent: 0, error: null });
    fire(12.5);
    expect(d.view().percent).toBe(12.5);
    fire(50);
    expect(d.view().percent).toBe(50);
    replies[0].resolve('/models/dir');
    await done;
    expect(d.view()).toEqual({ downloading: false, percent: 100, error: null });
    expect(shell.listenerCount(d.event)).toBe(0);
    expect(commands().slice(-d.after.length)).toEqual(d.after);
    fire(30); // a late event moves nothing
    expect(d.view().percent).toBe(100);
  });

  it('shows a failure as its text, stops listening, and a retry starts over', async () => {
    const { shell, replies, fire } = install(d);
    const first = d.start();
    await until(() => expect(replies).toHaveLength(1));
    fire(40);
    replies[0].reject('Download failed for model.int8.onnx: HTTP 503 Service Unavailable');
    await first;
    expect(d.view()).toEqual({ downloading: false, percent: 40, error: 'Download failed for model.int8.onnx: HTTP 503 Service Unavailable' });
    expect(shell.listenerCount(d.event)).toBe(0);

    const retry = d.start();
    expect(d.view()).toEqual({ downloading: true, percent: 0, error: null });
    await until(() => expect(replies).toHaveLength(2));
    expect(shell.listenerCount(d.event)).toBe(1);
    replies[1].resolve('/models/dir');
    await retry;
    expect(d.view()).toEqual({ downloading: false, percent: 100, error: null });
    expect(shell.listenerCount(d.event)).toBe(0);
  });

  it('a second start while the download runs waits for it instead of starting another', async () => {
    const { shell, replies, commands } = install(d);
    const first = d.start();
    const second = d.start();
    await until(() => expect(replies).toHaveLength(1));
    await flush();
    replies[0].resolve('/models/dir');
    await Promise.all([first, second]);
    expect(commands().filter((c) => c === d.command)).toHaveLength(1);
    expect(shell.listenerCount(d.event)).toBe(0);
    expect(d.view().error).toBeNull();
  });
});

describe.each(drivers.filter((d) => d.cancel))('$name cancellation', (d) => {
  const cancel = d.cancel!;

  it('cancelling sets the bar to 0, then the cancellation text is the error', async () => {
    const { shell, replies, fire } = install(d);
    let cancelled = false;
    shell.handle(cancel.command, () => (cancelled = true));
    const done = d.start();
    await until(() => expect(replies).toHaveLength(1));
    fire(40);
    await cancel.run();
    expect(cancelled).toBe(true);
    expect(d.view()).toEqual({ downloading: false, percent: 0, error: null });
    fire(45); // a chunk that was already under way
    expect(d.view().percent).toBe(0);
    replies[0].reject('Download cancelled');
    await done;
    expect(d.view()).toEqual({ downloading: false, percent: 0, error: 'Download cancelled' });
    expect(shell.listenerCount(d.event)).toBe(0);
  });

  it('a download asked for right after a cancellation starts once the cancelled one has ended', async () => {
    const { shell, replies, commands } = install(d);
    shell.handle(cancel.command, () => true);
    const first = d.start();
    await until(() => expect(replies).toHaveLength(1));
    await cancel.run();
    const again = d.start();
    await flush();
    expect(replies).toHaveLength(1); // the native side would refuse it while the first runs
    replies[0].reject('Download cancelled');
    await first;
    await until(() => expect(replies).toHaveLength(2));
    expect(d.view()).toEqual({ downloading: true, percent: 0, error: null });
    replies[1].resolve('/models/dir');
    await again;
    expect(d.view()).toEqual({ downloading: false, percent: 100, error: null });
    expect(commands().filter((c) => c === d.command)).toHaveLength(2);
    expect(shell.listenerCount(d.event)).toBe(0);
  });

  it('a failing cancellation is only logged', async () => {
    const { shell, replies, fire } = install(d);
    shell.handle(cancel.command, () => Promise.reject('bridge closed'));
    const done = d.start();
    await until(() => expect(replies).toHaveLength(1));
    fire(40);
    await cancel.run();
    expect(d.view()).toEqual({ downloading: true, percent: 40, error: null });
    expect(errors).toHaveBeenCalledWith(expect.stringMatching(/Failed to cancel download:$/), 'bridge closed');
    replies[0].resolve('/models/dir');
    await done;
  });
});

describe('speech model store', () => {
  it('checkAndStart loads a model that is on disk, and downloads and loads one that is not', async () => {
    const shell = installFakeShell();
    let ready = true;
    shell
      .handle('check_model_status', () => ({ isReady: ready, missingFiles: ready ? [] : ['tokens.txt'], modelDir: '/models/speech' }))
      .handle('load_sherpa_model', () => true)
      .handle('download_model', () => '/models/speech-new');
    await useModelStore.getState().checkAndStart();
    expect(useModelStore.getState()).toMatchObject({ isModelReady: true, modelDir: '/models/speech', isDownloading: false });
    expect(shell.calls.map((c) => c.cmd)).toEqual(['check_model_status', 'load_sherpa_model']);

    useModelStore.setState(useModelStore.getInitialState());
    ready = false;
    await useModelStore.getState().checkAndStart();
    expect(useModelStore.getState()).toMatchObject({ isDownloading: true, modelDir: '/models/speech' });
    await until(() => expect(useModelStore.getState().isModelReady).toBe(true));
    expect(useModelStore.getState()).toMatchObject({ modelDir: '/models/speech-new', downloadPercent: 100 });
    expect(shell.calls.slice(2).map((c) => [c.cmd, c.args])).toEqual([
      ['check_model_status', {}],
      ['download_model', {}],
      ['load_sherpa_model', { modelDir: '/models/speech-new' }],
    ]);
  });

  it('follows the file name of the progress and unsubscribes before the model is loaded', async () => {
    const shell = installFakeShell();
    const listeningAtLoad: number[] = [];
    shell
      .handle('download_model', async () => {
        shell.fire('model-download-progress', progress(50, '展開中...'));
        expect(useModelStore.getState()).toMatchObject({ downloadPercent: 50, downloadFileName: '展開中...' });
        return '/models/speech';
      })
      .handle('load_sherpa_model', () => {
        listeningAtLoad.push(shell.listenerCount('model-download-progress'));
        return Promise.reject('Model file not found: /models/speech/tokens.txt');
      });
    await useModelStore.getState().retryDownload();
    expect(listeningAtLoad).toEqual([0]);
    expect(useModelStore.getState()).toMatchObject({ isModelReady: false, isDownloading: false, downloadError: null });
    expect(errors).toHaveBeenCalledWith('[ModelStore] Failed to load sherpa model:', 'Model file not found: /models/speech/tokens.txt');
  });

  it('a failing status check is only logged', async () => {
    const shell = installFakeShell();
    shell.handle('check_model_status', () => Promise.reject('boom'));
    await useModelStore.getState().checkAndStart();
    expect(useModelStore.getState()).toEqual(useModelStore.getInitialState());
    expect(errors).toHaveBeenCalledWith('[ModelStore] check_model_status failed:', 'boom');
  });

  it('dismissError clears the error only', async () => {
    useModelStore.setState({ downloadError: 'x', downloadPercent: 30 });
    useModelStore.getState().dismissError();
    expect(useModelStore.getState()).toMatchObject({ downloadError: null, downloadPercent: 30 });
  });
});

describe('translation model store', () => {
  it('refreshAll loads the catalog; isModelReady reads an entry, false without one', async () => {
    const shell = installFakeShell();
    const reply = deferred<typeof TRANSLATION[]>();
    shell.handle('check_all_translation_models', () => reply.promise);
    const done = useTranslationModelStore.getState().refreshAll();
    expect(useTranslationModelStore.getState().isLoading).toBe(true);
    reply.resolve([TRANSLATION]);
    await done;
    const s = useTranslationModelStore.getState();
    expect(s).toMatchObject({ isLoading: false, models: [TRANSLATION], selectedLanguage: 'multilingual' });
    expect([s.isModelReady('multilingual'), s.isModelReady('en')]).toEqual([true, false]);
    s.setSelectedLanguage('en');
    expect(useTranslationModelStore.getState().selectedLanguage).toBe('en');

    shell.handle('check_all_translation_models', () => Promise.reject('boom'));
    await useTranslationModelStore.getState().refreshAll();
    expect(useTranslationModelStore.getState()).toMatchObject({ isLoading: false, models: [TRANSLATION] });
    expect(errors).toHaveBeenCalledWith('[TranslationModel] Failed to check models:', 'boom');
  });

  it('an event of another language does not move the bar', async () => {
    const shell = installFakeShell();
    const reply = deferred<string>();
    shell.handle('download_translation_model', () => reply.promise).handle('check_all_translation_models', () => [TRANSLATION]);
    const done = useTranslationModelStore.getState().downloadModel('multilingual');
    await until(() => expect(shell.listenerCount('translation-model-download-progress')).toBe(1));
    shell.fire('translation-model-download-progress', { language: 'multilingual', ...progress(20) });
    shell.fire('translation-model-download-progress', { language: 'en', ...progress(90) });
    expect(useTranslationModelStore.getState().downloadProgress).toBe(20);
    reply.resolve('/models/sense-voice');
    await done;
  });

  it('a later download of another language takes the bar; the earlier one no longer changes it', async () => {
    const shell = installFakeShell();
    const replies = new Map<string, ReturnType<typeof deferred<string>>>();
    shell
      .handle('download_translation_model', ({ language }) => {
        const r = deferred<string>();
        replies.set(language, r);
        return r.promise;
      })
      .handle('check_all_translation_models', () => [TRANSLATION]);
    const first = useTranslationModelStore.getState().downloadModel('multilingual');
    const second = useTranslationModelStore.getState().downloadModel('en');
    await until(() => expect(replies.size).toBe(2));
    shell.fire('translation-model-download-progress', { language: 'multilingual', ...progress(70) });
    expect(useTranslationModelStore.getState()).toMatchObject({ downloadingLanguage: 'en', downloadProgress: 0 });
    replies.get('multilingual')!.reject('Download failed for model.int8.onnx: HTTP 404 Not Found');
    await first;
    expect(useTranslationModelStore.getState()).toMatchObject({ downloadingLanguage: 'en', downloadError: null });
    replies.get('en')!.reject('Unknown translation language: en');
    await second;
    expect(useTranslationModelStore.getState()).toMatchObject({ downloadingLanguage: null, downloadError: 'Unknown translation language: en' });
    expect(shell.listenerCount('translation-model-download-progress')).toBe(0);
  });

  it('deleteModel removes the model and refreshes; a failure is only logged', async () => {
    const shell = installFakeShell();
    shell.handle('delete_translation_model', () => true).handle('check_all_translation_models', () => [{ ...TRANSLATION, isReady: false, installedBytes: null }]);
    await useTranslationModelStore.getState().deleteModel('multilingual');
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([['delete_translation_model', { language: 'multilingual' }], ['check_all_translation_models', {}]]);
    expect(useTranslationModelStore.getState().isModelReady('multilingual')).toBe(false);

    shell.handle('delete_translation_model', () => Promise.reject('Failed to delete model: busy'));
    await useTranslationModelStore.getState().deleteModel('multilingual');
    expect(errors).toHaveBeenCalledWith('[TranslationModel] Failed to delete model:', 'Failed to delete model: busy');
  });
});

describe('local model store', () => {
  it('refresh reads the status; deleteModel deletes and refreshes; failures are only logged', async () => {
    const shell = installFakeShell();
    let status: GemmaModelStatus | null = GEMMA;
    shell.handle('gemma_model_status', () => (status ? status : Promise.reject('No model directory candidates')));
    shell.handle('delete_gemma_model', () => {
      status = { ...GEMMA, isReady: false, installedBytes: 0, modelPath: null, mmprojPath: null, modelVariant: null, missingFiles: ['gemma-4-E2B-it-Q4_0.gguf', 'mmproj-gemma-4-e2b-it-q4_0.gguf'] };
      return true;
    });
    await useGemmaModel.getState().refresh();
    expect(useGemmaModel.getState()).toMatchObject({ status: GEMMA, isLoading: false });
    await useGemmaModel.getState().deleteModel();
    expect(useGemmaModel.getState().status?.isReady).toBe(false);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['gemma_model_status', 'delete_gemma_model', 'gemma_model_status']);

    status = null;
    await useGemmaModel.getState().refresh();
    expect(useGemmaModel.getState().isLoading).toBe(false);
    expect(errors).toHaveBeenCalledWith('[GemmaModel] Failed to check status:', 'No model directory candidates');
    shell.handle('delete_gemma_model', () => Promise.reject('Failed to delete /m/x: denied'));
    await useGemmaModel.getState().deleteModel();
    expect(errors).toHaveBeenCalledWith('[GemmaModel] Failed to delete model:', 'Failed to delete /m/x: denied');
  });
});
