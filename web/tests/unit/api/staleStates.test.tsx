// After an action or an event, each screen shows the latest truth, not what it read
// before: the library after a search, the TODO counters, the player, the model error.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { refreshOnFocus, searchLibrary, useLibraryStore } from '../../../src/features/library/libraryStore';
import { TodoPage } from '../../../src/features/todo/TodoPage';
import { HomePage } from '../../../src/features/home/HomePage';
import { SessionAudioPlayer } from '../../../src/features/session/components/SessionAudioPlayer';
import { START_TEXTS } from '../../../src/features/recording/start';
import { useModelStore } from '../../../src/stores/modelStore';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { useTranslationModelStore } from '../../../src/stores/translationModelStore';
import { meetingSpaceStore } from '../../../src/stores/meetingSpaceStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { act, apiCalls, flush, installFakeShell, renderUi, screen, waitFor, within } from '../harness';
import { resetStores, SENSE_VOICE } from '../recording/fixture';

let account = 0;
beforeEach(() => {
  const id = `acct-stale-${++account}`;
  useSessionStore.getState().setCurrentAccount(id);
  meetingSpaceStore.getState().setCurrentAccount(id);
  useLibraryStore.setState({ activeSearch: null, lastRefreshAt: null });
  for (const m of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});

describe('the library list against a refresh on focus', () => {
  const page = (ids: string[]) => ({ items: ids.map((id) => ({ id, title: id })) });
  const listed = () => useSessionStore.getState().sessions.map((s) => s.id);

  // Each read waits until the test answers it, in the order the test chooses.
  function backend() {
    const waiting: { path: string; answer: (v: unknown) => void }[] = [];
    const shell = installFakeShell({
      'GET /folders': () => ({ folders: [] }),
      'GET /sessions': (path) => new Promise((answer) => waiting.push({ path, answer })),
      'GET /search/sessions': (path) => new Promise((answer) => waiting.push({ path, answer })),
    });
    return { shell, waiting };
  }

  it.each([
    ['before the search: the first page', 'before', ['/sessions?', '/search/sessions?']],
    ['while the search is on its way: the search again', 'during', ['/search/sessions?', '/search/sessions?']],
  ] as const)('a focus refresh started %s; its older reply neither replaces the results nor ends the spinner', async (_name, when, reads) => {
    const { waiting } = backend();
    useSessionStore.getState().setSessions([{ id: 'old' }]);
    const done: Promise<void>[] = [];
    if (when === 'before') done.push(refreshOnFocus()!);
    done.push(searchLibrary('hit', 'all'));
    if (when === 'during') done.push(refreshOnFocus()!);
    await flush();
    expect(waiting.map((w) => w.path.slice(0, w.path.indexOf('?') + 1))).toEqual(reads);
    expect(useSessionStore.getState().isLoading).toBe(true);

    // The older read answers first: it neither replaces the list nor ends the spinner.
    waiting[0].answer(page(['stale']));
    await flush();
    expect(listed()).toEqual(['old']);
    expect(useSessionStore.getState().isLoading).toBe(true);

    waiting[1].answer(page(['hit']));
    await Promise.all(done);
    expect(listed()).toEqual(['hit']);
    expect(useLibraryStore.getState().activeSearch).toEqual({ query: 'hit' });
    expect(useSessionStore.getState().isLoading).toBe(false);
  });
});

describe('the TODO counters', () => {
  it('are read again after an add, a tick, a delete, an accept and a reject', async () => {
    let stats = { openCount: 1, doneCount: 0, overdueCount: 0, candidateCount: 2 };
    installFakeShell({
      'GET /todos': () => ({ todos: [{ id: 't1', title: '議事録', status: 'open' }] }),
      'GET /todos/stats': () => stats,
      'GET /todos/candidates': () => ({ candidates: [{ id: 'c1', title: '候補A' }, { id: 'c2', title: '候補B' }] }),
      'POST /todos': () => ((stats = { ...stats, openCount: 2 }), { id: 't2', title: '電話', status: 'open' }),
      'POST /todos/t1:toggle_done': () => ((stats = { ...stats, openCount: 1, doneCount: 1 }), { id: 't1', title: '議事録', status: 'done' }),
      'DELETE /todos/t2': () => ((stats = { ...stats, openCount: 0 }), null),
      'POST /todos/candidates/c1:accept': () => ((stats = { ...stats, openCount: 1, candidateCount: 1 }), { id: 't3', title: '候補A' }),
      'POST /todos/candidates/c2:reject': () => ((stats = { ...stats, candidateCount: 0 }), null),
    });
    const tiles = () => screen.getByTestId('todo-stats').textContent;
    const { user } = renderUi(<TodoPage />);
    await waitFor(() => expect(tiles()).toBe('未完了1完了0期限切れ0候補2'));

    await user.type(screen.getByPlaceholderText('新しいTODOを入力...'), '電話{Enter}');
    await waitFor(() => expect(tiles()).toBe('未完了2完了0期限切れ0候補2'));
    await user.click(screen.getByRole('checkbox', { name: '議事録' }));
    await waitFor(() => expect(tiles()).toBe('未完了1完了1期限切れ0候補2'));
    const row = screen.getAllByTestId('todo-row').find((r) => r.textContent?.includes('電話'))!;
    await user.click(within(row).getByRole('button', { name: '削除' }));
    await waitFor(() => expect(tiles()).toBe('未完了0完了1期限切れ0候補2'));
    await user.click(screen.getAllByRole('button', { name: '承認' })[0]);
    await waitFor(() => expect(tiles()).toBe('未完了1完了1期限切れ0候補1'));
    await user.click(screen.getByRole('button', { name: '却下' }));
    await waitFor(() => expect(tiles()).toBe('未完了1完了1期限切れ0候補0'));
  });
});

describe('the player after the recording is uploaded', () => {
  it('reads the audio URL again on its session\'s audio-upload-complete, and only on its own', async () => {
    let url: string | null = null;
    const shell = installFakeShell({ 'GET /sessions/s1/audio': () => ({ audioUrl: url }) });
    renderUi(<SessionAudioPlayer sessionId="s1" durationSec={60} />);
    await screen.findByText('音声未アップロード');
    await waitFor(() => expect(shell.listenerCount('audio-upload-complete')).toBe(1));
    url = 'https://media.example/s1.wav';
    act(() => shell.fire('audio-upload-complete', { sessionId: 'other' }));
    await flush();
    expect(apiCalls(shell).filter((c) => c.startsWith('GET /sessions/s1/audio'))).toHaveLength(1);
    act(() => shell.fire('audio-upload-complete', { sessionId: 's1' }));
    await screen.findByText('音声準備完了');
    expect(screen.getByRole('button', { name: '再生' }).hasAttribute('disabled')).toBe(false);
  });
});

describe('the home screen\'s model error', () => {
  beforeEach(resetStores);

  it.each([
    ['the speech model missing', START_TEXTS.modelMissing, () => useModelStore.setState({ isModelReady: true })],
    ['the speech model downloading', START_TEXTS.modelDownloading, () => useModelStore.setState({ isModelReady: true, isDownloading: false })],
    ['the translation model missing', START_TEXTS.translationMissing, () => useTranslationModelStore.setState({ models: [SENSE_VOICE] })],
  ])('%s goes once the model is ready', async (_name, text, ready) => {
    useModelStore.setState({ isModelReady: false });
    useTranslationModelStore.setState({ models: [{ ...SENSE_VOICE, isReady: false }] });
    const shell = installFakeShell({ 'GET /sessions': () => ({ items: [] }) });
    shell.handle('check_all_translation_models', () => new Promise(() => undefined));
    useRecordingStore.getState().setError(text);
    renderUi(<HomePage />);
    expect(screen.getByText(text)).toBeTruthy();
    act(ready);
    await waitFor(() => expect(screen.queryByText(text)).toBeNull());
    expect(useRecordingStore.getState().error).toBeNull();
  });

  it('another failure stays when the models are ready', async () => {
    const shell = installFakeShell({ 'GET /sessions': () => ({ items: [] }) });
    shell.handle('check_all_translation_models', () => [SENSE_VOICE]);
    useRecordingStore.getState().setError('Already recording');
    renderUi(<HomePage />);
    await flush();
    act(() => useModelStore.setState({ isModelReady: true }));
    await flush();
    expect(screen.getByText('Already recording')).toBeTruthy();
  });
});
