import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answerAssist, startOverlaySync } from '../../../src/features/overlay/sync';
import { resetScreenSummary, runScreenSummary, SCREEN_SUMMARY_WAIT_MS } from '../../../src/features/overlay/screenSummary';
import { clearScreenContextCache } from '../../../src/features/overlay/screenContext';
import { TOO_SHORT } from '../../../src/features/overlay/lib/factCheck';
import { useRecordingStore } from '../../../src/stores/recordingStore';
import { setBridge } from '../../../src/bridge';
import { apiCalls, installFakeShell, seedRandom, useFakeTime, type ApiHandler } from '../harness';

const ID = 'sess-1';
const rec = (f: Partial<ReturnType<typeof useRecordingStore.getState>>) => useRecordingStore.setState(f);

beforeEach(() => {
  useRecordingStore.setState(useRecordingStore.getInitialState());
  resetScreenSummary();
  clearScreenContextCache();
  localStorage.clear();
});

const pushes = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter((c) => c.cmd === 'sync_overlay_state').map((c) => c.args);
const responses = (shell: ReturnType<typeof installFakeShell>) => shell.emitted.filter((e) => e.event === 'assist-response').map((e) => e.payload);

describe('state push and meeting state', () => {
  let stop: (() => void) | null = null;
  afterEach(() => stop?.());

  it('pushes once at mount, every 200 ms while recording or paused, once more after the stop', async () => {
    const time = useFakeTime();
    const shell = installFakeShell().handle('sync_overlay_state', () => null).handle('show_overlay', () => null);
    stop = startOverlaySync();
    await time.advance(1000);
    expect(pushes(shell)).toEqual([
      { isRecording: false, isPaused: false, elapsedMs: 0, chunkCount: 0, mode: 'ondevice', sessionMode: 'lecture', meetingTitle: '', translationLanguage: null },
    ]);

    rec({ status: 'recording', sessionId: ID, elapsedMs: 1000, translationLanguage: 'en' });
    expect(shell.calls.filter((c) => c.cmd === 'show_overlay')).toHaveLength(1);
    await time.advance(1000);
    expect(pushes(shell)).toHaveLength(1 + 1 + 5);
    expect(pushes(shell)[1]).toMatchObject({ isRecording: true, isPaused: false, elapsedMs: 1000, translationLanguage: 'en' });

    rec({ status: 'paused' });
    await time.advance(400);
    expect(pushes(shell).slice(-1)[0]).toMatchObject({ isRecording: true, isPaused: true });
    expect(shell.calls.filter((c) => c.cmd === 'show_overlay')).toHaveLength(1);

    const before = pushes(shell).length;
    rec({ status: 'stopping' });
    await time.advance(2000);
    expect(pushes(shell).slice(before)).toEqual([expect.objectContaining({ isRecording: false, isPaused: false })]);
  });

  it('a failed push is only logged and the next tick pushes again', async () => {
    const time = useFakeTime();
    let n = 0;
    const shell = installFakeShell().handle('sync_overlay_state', () => (++n === 2 ? Promise.reject('gone') : null)).handle('show_overlay', () => Promise.reject('no window'));
    stop = startOverlaySync();
    rec({ status: 'recording', sessionId: ID });
    await time.advance(600);
    expect(pushes(shell)).toHaveLength(1 + 1 + 3);
  });

  it('reports the meeting every 25 s: from the sent offset, again after a failure, not under 20 characters, not while paused', async () => {
    const time = useFakeTime();
    let fail = true;
    const bodies: unknown[] = [];
    const shell = installFakeShell({
      [`POST /sessions/${ID}/ai/meeting-state`]: (_p, body) => {
        bodies.push(body);
        return fail ? Promise.reject('500: {}') : { ok: true };
      },
    }).handle('sync_overlay_state', () => null).handle('show_overlay', () => null);
    stop = startOverlaySync();
    const first = 'あ'.repeat(30);
    rec({ status: 'recording', sessionId: ID, sessionMode: 'meeting', liveTranscript: first, elapsedMs: 25_999 });
    await time.advance(25_000);
    await time.advance(25_000);
    fail = false;
    await time.advance(25_000);
    rec({ liveTranscript: first + '  ' + 'い'.repeat(17) + '  ' });
    await time.advance(25_000);
    rec({ liveTranscript: first + 'う'.repeat(20), sessionMode: '' as never });
    await time.advance(25_000);
    rec({ status: 'paused', liveTranscript: first + 'う'.repeat(60) });
    await time.advance(50_000);
    const sent = { newSegments: first, segmentIndex: 0, mode: 'meeting', elapsedSec: 25 };
    expect(bodies).toEqual([sent, sent, sent, { newSegments: 'う'.repeat(20), segmentIndex: 30, mode: 'meeting', elapsedSec: 25 }]);
    expect(apiCalls(shell).every((c) => c.endsWith('/meeting-state'))).toBe(true);
  });

  it('carries out shield requests and the shield shortcut; other actions go to the recording', async () => {
    const time = useFakeTime();
    let protectedNow = false;
    const shell = installFakeShell()
      .handle('sync_overlay_state', () => null)
      .handle('get_capture_protected', () => protectedNow)
      .handle('set_capture_protected', (a) => {
        protectedNow = a.protected;
        return null;
      })
      .handle('pause_recording', () => null);
    stop = startOverlaySync();
    await time.flush();
    const overlay = shell.window('overlay');
    await overlay.emit('overlay-control', { action: 'shield', value: true });
    await overlay.emit('overlay-control', { action: 'shield' });
    shell.fire('global-shortcut', 'toggle-shield');
    shell.fire('global-shortcut', 'toggle-overlay');
    await time.flush();
    rec({ status: 'recording', sessionId: ID });
    await overlay.emit('overlay-control', { action: 'pause' });
    await time.flush();
    expect(shell.calls.filter((c) => /capture_protected|pause/.test(c.cmd)).map((c) => [c.cmd, c.args])).toEqual([
      ['set_capture_protected', { protected: true }],
      ['set_capture_protected', { protected: false }],
      ['get_capture_protected', {}],
      ['set_capture_protected', { protected: true }],
      ['pause_recording', {}],
    ]);
    stop();
    stop = null;
    expect(shell.listenerCount('overlay-control') + shell.listenerCount('overlay-assist') + shell.listenerCount('global-shortcut')).toBe(0);
  });
});

describe('assistance', () => {
  function assistShell(v2: ApiHandler, v1: ApiHandler = () => Promise.reject('500: {}')) {
    const bodies: [string, unknown][] = [];
    const shell = installFakeShell({
      [`POST /sessions/${ID}/ai/assist`]: (p, b, h) => (bodies.push(['v2', b]), v2(p, b, h)),
      'POST /v1/assist': (p, b, h) => (bodies.push(['v1', b]), v1(p, b, h)),
    });
    return { shell, bodies };
  }
  const ok = () => ({ answer: '回答', shortSummary: null, decisions: [], todos: [], followupQuestions: [], openQuestions: [] });

  it.each([
    ['a typed question', { liveTranscript: 'x'.repeat(100_010), elapsedMs: 61_999 }, ['質問', null],
      { transcript: 'x'.repeat(100_000), query: '質問', preset: null, mode: 'lecture', elapsedSec: 61 }],
    ['translation chunks stand in for an empty transcript', { liveTranscript: '  ', sessionMode: 'translate', translationChunks: [{ original: 'Hello', translated: 'こんにちは' }, { original: 'Bye', translated: '' }] }, ['要約', 'summary'],
      { transcript: 'Hello\n(こんにちは)\nBye', query: '要約', preset: 'summary', mode: 'translate' }],
    ['an interview question becomes the coaching instruction', { liveTranscript: '自己PRをお願いします', sessionMode: 'interview' }, ['どう答えるべき？', null],
      { preset: 'what_to_say', interviewProfile: { industry: 'IT', strengths: ['粘り強さ', '分析'], companyName: '' },
        query: ['就活面接コーチとして、以下の形式で端的に回答してください。', '業界:IT', '強み:粘り強さ/分析', '【出力形式（この通りに出力）】',
          '📌 意図: （この質問で見られていること、1行）', '💬 最初の一言: 「（結論ファーストの一文）」', '📝 補足: ・（2-3個、各1行）', '絶対ルール:',
          '- 全体で150文字以内', '- 長文禁止。箇条書きのみ', '- ユーザの材料だけ使う。創作しない', '- 質問が不明な場合は「質問を聞き取れませんでした」のみ出力'].join('\n') },
      { industry: 'IT', strengths: ['粘り強さ', '分析'], companyName: '' }],
    ['a fact check carries its target', { liveTranscript: '来年から消費税は12%に上がります。', sessionMode: 'meeting' }, ['検証', 'fact_check'],
      { query: '直前の発言をFact Checkしてください。怪しい点と確認フレーズもください。', preset: 'fact_check', factCheckTarget: '来年から消費税は12%に上がります。', factCheckSource: 'overlay_preset' }],
    ['a weak fact-check target is flagged', { liveTranscript: 'え'.repeat(30), sessionMode: 'lecture' }, ['検証', 'fact_check'],
      { query: '直前の説明をFact Checkしてください。厳密性と試験向け理解も教えてください。', factCheckTarget: 'え'.repeat(30), factCheckContextWeak: true,
        factCheckContextNote: '発話がまだ確定していません。文脈不足で判定精度が下がる可能性があります。' }],
  ] as const)('%s', async (_name, state, [query, preset], want, profile?: object) => {
    useFakeTime();
    if (profile) localStorage.setItem('tessaran-interview-profile', JSON.stringify(profile));
    const { shell, bodies } = assistShell(ok);
    rec({ status: 'recording', sessionId: ID, ...(state as object) });
    await answerAssist(query, preset);
    expect(bodies).toHaveLength(1);
    expect(bodies[0][1]).toMatchObject({ sessionId: ID, ...want });
    if (!('factCheckTarget' in want)) expect(bodies[0][1]).not.toHaveProperty('factCheckTarget');
    expect(responses(shell)).toEqual([{ type: 'chunk', text: '回答' }, { type: 'done' }]);
  });

  it.each([
    ['no transcript at all', { liveTranscript: ' ' }, 'summary', '文字起こしがまだありません'],
    ['a fact check without a target of 15 characters', { liveTranscript: '短い話。' }, 'fact_check', TOO_SHORT],
    ['an unreadable profile counts as none', { liveTranscript: 'x', sessionMode: 'interview' }, 'what_to_say', null],
  ] as const)('%s', async (_name, state, preset, error) => {
    useFakeTime();
    localStorage.setItem('tessaran-interview-profile', '{broken');
    const { shell, bodies } = assistShell(ok);
    rec({ status: 'recording', sessionId: ID, ...(state as object) });
    await answerAssist('問い', preset);
    if (error) {
      expect(bodies).toEqual([]);
      expect(responses(shell)).toEqual([{ type: 'error', error }]);
    } else {
      expect(bodies[0][1]).toMatchObject({ query: '問い', preset: 'what_to_say' });
      expect(bodies[0][1]).not.toHaveProperty('interviewProfile');
    }
  });

  it('falls back to /v1/assist with the same body; both failing gives the generic error', async () => {
    useFakeTime();
    rec({ status: 'recording', sessionId: ID, liveTranscript: '議題は予算です。' });
    const a = assistShell(() => Promise.reject('503: {}'), ok);
    await answerAssist('要約', 'summary');
    expect(a.bodies.map((b) => b[0])).toEqual(['v2', 'v1']);
    expect(a.bodies[1][1]).toEqual(a.bodies[0][1]);
    expect(responses(a.shell)).toEqual([{ type: 'chunk', text: '回答' }, { type: 'done' }]);

    const b = assistShell(() => Promise.reject('500: {"message":"boom"}'), () => Promise.reject('502: {"error":"down"}'));
    await answerAssist('要約', 'summary');
    expect(responses(b.shell)).toEqual([{ type: 'error', error: 'Assist に失敗しました' }]);
  });

  it.each([
    ['only an answer: one chunk and done', { answer: 'A' }, [{ type: 'chunk', text: 'A' }, { type: 'done' }]],
    ['a short summary makes it structured', { answer: 'A', shortSummary: 'S', decisions: ['d'] },
      [{ type: 'structured', structured: { answer: 'A', shortSummary: 'S', decisions: ['d'], todos: [], followupQuestions: [], openQuestions: [] } }]],
    ['todos make it structured', { answer: 'A', todos: [{ task: 't', owner: null, due: null }] },
      [{ type: 'structured', structured: { answer: 'A', shortSummary: null, decisions: [], todos: [{ task: 't', owner: null, due: null }], followupQuestions: [], openQuestions: [] } }]],
    ['a fact check lends its suggested questions as follow-ups', { answer: 'A', followupQuestions: ['f'], factCheck: { verdictLabel: '要確認', suggestedQuestions: ['q1', 'q2'] } },
      [{ type: 'structured', structured: { answer: 'A', shortSummary: null, decisions: [], todos: [], followupQuestions: ['q1', 'q2'], openQuestions: [], factCheck: { verdictLabel: '要確認', suggestedQuestions: ['q1', 'q2'] } } }]],
    ['empty lists are no structure', { answer: '', todos: [], followupQuestions: [] }, [{ type: 'chunk', text: '' }, { type: 'done' }]],
  ])('%s', async (_name, reply, want) => {
    useFakeTime();
    rec({ status: 'recording', sessionId: ID, liveTranscript: '議題は予算です。' });
    const { shell } = assistShell(() => reply);
    await answerAssist('要約', 'summary');
    expect(responses(shell)).toEqual(want);
  });

  it('answers the overlay\'s request event', async () => {
    const time = useFakeTime();
    rec({ status: 'recording', sessionId: ID, liveTranscript: '議題は予算です。' });
    const { shell } = assistShell(ok);
    shell.handle('sync_overlay_state', () => null).handle('show_overlay', () => null);
    const stop = startOverlaySync();
    await time.flush();
    await shell.window('overlay').emit('overlay-assist', { query: '要約', preset: 'summary' });
    await time.flush();
    await time.flush();
    expect(responses(shell)).toEqual([{ type: 'chunk', text: '回答' }, { type: 'done' }]);
    stop();
  });
});

describe('screen summary', () => {
  const SHOT = { jpegBase64: 'QUJD', sha256: 'sha-1', width: 10, height: 10 };

  function summaryShell(o: { stream?: (a: { streamId: string }) => unknown; shot?: unknown; ready?: boolean; missing?: string[]; ensure?: () => unknown } = {}) {
    const shell = installFakeShell()
      .handle('gemma_model_status', () => ({ isReady: o.ready ?? true, missingFiles: o.missing ?? [] }) as never)
      .handle('ensure_gemma_sidecar', () => (o.ensure ? o.ensure() : { running: true, port: 1, modelLoaded: true }) as never)
      .handle('capture_screen', () => (o.shot ?? SHOT) as never)
      .handle('gemma_sidecar_stream_request', (a) => (o.stream ? o.stream(a) : null) as never);
    return shell;
  }
  const deltas = (shell: ReturnType<typeof installFakeShell>, id: string, parts: string[], error?: string) => {
    shell.fire('gemma-stream-delta', { streamId: 'other', delta: 'LEAK' });
    for (const d of parts) shell.fire('gemma-stream-delta', { streamId: id, delta: d });
    shell.fire('gemma-stream-done', { streamId: 'other', error: 'other failed' });
    shell.fire('gemma-stream-done', { streamId: id, ...(error ? { error } : {}) });
  };

  it('streams the summary of this stream only, then answers an unchanged screen from the cache', async () => {
    const time = useFakeTime();
    seedRandom(7);
    const shell = summaryShell({ stream: (a) => (setTimeout(() => deltas(shell, a.streamId, ['画面', 'です']), 10), null) });
    const run = runScreenSummary('meeting');
    await time.advance(20);
    await run;
    const req = shell.calls.find((c) => c.cmd === 'gemma_sidecar_stream_request')!.args as { body: { messages: { content: unknown }[] } } & Record<string, unknown>;
    expect(req).toMatchObject({ path: '/v1/chat/completions', body: { model: 'local-gemma', temperature: 0.2, max_tokens: 1024, repeat_penalty: 1.2 } });
    const user = req.body.messages[1].content as { type: string; image_url?: { url: string }; text?: string }[];
    expect(user[0]).toEqual({ type: 'image_url', image_url: { url: 'data:image/jpeg;base64,QUJD' } });
    expect(user[1].text).toMatch(/^今は会議中です。.*\n画面を観察し、/);
    const empty = { decisions: [], todos: [], followupQuestions: [], openQuestions: [] };
    expect(responses(shell)).toEqual([
      { type: 'structured', structured: { answer: '', shortSummary: '画面要約 (生成中…)', ...empty } },
      { type: 'chunk', text: '画面' },
      { type: 'chunk', text: 'です' },
      { type: 'done' },
    ]);
    expect(shell.listenerCount('gemma-stream-delta') + shell.listenerCount('gemma-stream-done')).toBe(0);

    shell.emitted.length = 0;
    await runScreenSummary('lecture');
    expect(responses(shell)).toEqual([{ type: 'structured', structured: { answer: '画面です', shortSummary: '画面要約 (キャッシュ)', ...empty } }]);
    expect(shell.calls.filter((c) => c.cmd === 'gemma_sidecar_stream_request')).toHaveLength(1);
  });

  it('a listener that cannot be registered fails the summary and leaves no other behind', async () => {
    useFakeTime();
    const shell = summaryShell();
    const main = shell.window('main');
    setBridge({
      label: 'main',
      invoke: (cmd, args) => main.invoke(cmd, args),
      emit: (event, payload) => main.emit(event, payload),
      shell: (op, args) => main.shell(op, args),
      listen: (event, handler) => (event === 'gemma-stream-done' ? Promise.reject(new Error('listen refused')) : main.listen(event, handler)),
    });
    await runScreenSummary('lecture');
    expect(responses(shell).slice(-1)).toEqual([{ type: 'error', error: '画面要約に失敗しました: listen refused' }]);
    expect(shell.listenerCount('gemma-stream-delta')).toBe(0);
  });

  it('runs one at a time: a second press while one waits changes nothing', async () => {
    const time = useFakeTime();
    let id = '';
    const shell = summaryShell({ stream: (a) => ((id = a.streamId), null) });
    const first = runScreenSummary('lecture');
    await time.advance(5);
    await runScreenSummary('lecture');
    expect(shell.calls.filter((c) => c.cmd === 'capture_screen')).toHaveLength(1);
    deltas(shell, id, ['x']);
    await first;
    expect(responses(shell).slice(-1)).toEqual([{ type: 'done' }]);
  });

  it.each([
    ['the model is missing', { ready: false, missing: ['model.gguf', 'mmproj.gguf'] },
      '画面要約に失敗しました: ローカルLLMモデルが未インストールです。設定からダウンロードしてください。 (model.gguf, mmproj.gguf)'],
    ['the server does not start', { ensure: () => Promise.reject('port busy') }, '画面要約に失敗しました: port busy'],
    ['no image', { shot: { jpegBase64: '', sha256: 'x' } }, '画面キャプチャに失敗しました'],
    ['the stream request is refused', { stream: () => Promise.reject('connection refused') },
      '画面要約に失敗しました: connection refused。llama-serverが起動しているか確認してください。'],
    ['a blank answer', { stream: (a: { streamId: string }): unknown => (setTimeout(() => deltas(shellRef!, a.streamId, ['  ', '\n']), 1), null) },
      '画面要約に失敗しました: ローカルLLMから応答がありません'],
    ['the done event carries an error', { stream: (a: { streamId: string }): unknown => (setTimeout(() => deltas(shellRef!, a.streamId, ['x'], 'HTTP 500'), 1), null) },
      '画面要約に失敗しました: HTTP 500。llama-serverが起動しているか確認してください。'],
    ['no done event at all', { stream: () => null }, '画面要約に失敗しました: 応答がタイムアウトしました。llama-serverが起動しているか確認してください。'],
  ] as const)('%s: one error, and the next press runs again', async (_name, o, error) => {
    const time = useFakeTime();
    const shell = summaryShell(o as never);
    shellRef = shell;
    const run = runScreenSummary('lecture');
    await time.advance(SCREEN_SUMMARY_WAIT_MS);
    await run;
    expect(responses(shell).filter((r) => (r as { type: string }).type === 'error')).toEqual([{ type: 'error', error }]);
    expect(shell.listenerCount('gemma-stream-delta') + shell.listenerCount('gemma-stream-done')).toBe(0);
    const captures = shell.calls.filter((c) => c.cmd === 'gemma_model_status').length;
    const again = runScreenSummary('lecture');
    await time.advance(SCREEN_SUMMARY_WAIT_MS);
    await again;
    expect(shell.calls.filter((c) => c.cmd === 'gemma_model_status')).toHaveLength(captures + 1);
  });
});

let shellRef: ReturnType<typeof installFakeShell> | null = null;
