// The overlay's "画面要約": the local model describes the screen, streamed to the
// overlay. One at a time; an unchanged screen answers from the kept summary.
import { emit, invoke, listen, type AssistResponse, type Unlisten } from '../../bridge';
import { random } from '../../lib/random';
import { SCREEN_SUMMARY_SYSTEM, screenSummaryPrompt } from './lib/assist';
import { imagePart } from './screenContext';

/** The native side ends a stream after 300 s; the wait ends a little later in any case. */
export const SCREEN_SUMMARY_WAIT_MS = 315_000;

let inFlight = false;
let lastSha = '';
let lastText = '';

/** Forgets the kept summary and the in-flight mark (tests, page reload). */
export function resetScreenSummary(): void {
  inFlight = false;
  lastSha = '';
  lastText = '';
}

const send = (r: AssistResponse) => void emit('assist-response', r);
const fail = (error: string) => send({ type: 'error', error });
const empty = { decisions: [], todos: [], followupQuestions: [], openQuestions: [] };

export async function runScreenSummary(sessionMode: string): Promise<void> {
  if (inFlight) {
    console.info('[useOverlaySync] screen_summary already in flight, ignoring duplicate trigger');
    return;
  }
  inFlight = true;
  const unlisten: Unlisten[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  try {
    const status = await invoke('gemma_model_status');
    if (!status?.isReady) {
      const missing = status?.missingFiles?.length ? ` (${status.missingFiles.join(', ')})` : '';
      fail(`画面要約に失敗しました: ローカルLLMモデルが未インストールです。設定からダウンロードしてください。${missing}`);
      return;
    }
    try {
      await invoke('ensure_gemma_sidecar');
    } catch (e) {
      console.warn('[useOverlaySync] ensure_gemma_sidecar failed:', e);
      fail(`画面要約に失敗しました: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    const shot = await invoke('capture_screen');
    if (!shot?.jpegBase64) {
      fail('画面キャプチャに失敗しました');
      return;
    }
    if (shot.sha256 === lastSha && lastText) {
      send({ type: 'structured', structured: { answer: lastText, shortSummary: '画面要約 (キャッシュ)', ...empty } });
      return;
    }

    const streamId = random.uuid();
    let text = '';
    let finish!: (error: string | undefined) => void;
    const done = new Promise<string | undefined>((resolve) => (finish = resolve));
    send({ type: 'structured', structured: { answer: '', shortSummary: '画面要約 (生成中…)', ...empty } });
    // Each kept as soon as it is registered, so a failing second one leaves none behind.
    unlisten.push(
      await listen('gemma-stream-delta', (e) => {
        if (e.payload?.streamId !== streamId || typeof e.payload.delta !== 'string') return;
        text += e.payload.delta;
        send({ type: 'chunk', text: e.payload.delta });
      }),
    );
    unlisten.push(
      await listen('gemma-stream-done', (e) => {
        if (e.payload?.streamId === streamId) finish(e.payload.error ?? undefined);
      }),
    );
    timer = setTimeout(() => finish('応答がタイムアウトしました'), SCREEN_SUMMARY_WAIT_MS);
    invoke('gemma_sidecar_stream_request', {
      streamId,
      path: '/v1/chat/completions',
      body: {
        model: 'local-gemma',
        messages: [
          { role: 'system', content: SCREEN_SUMMARY_SYSTEM },
          { role: 'user', content: [imagePart(shot.jpegBase64), { type: 'text', text: screenSummaryPrompt(sessionMode) }] },
        ],
        temperature: 0.2,
        max_tokens: 1024,
        repeat_penalty: 1.2,
      },
    }).catch((e) => finish(e instanceof Error ? e.message : String(e)));
    const error = await done;
    if (error) {
      fail(`画面要約に失敗しました: ${error}。llama-serverが起動しているか確認してください。`);
      return;
    }
    if (text.trim() === '') {
      fail('画面要約に失敗しました: ローカルLLMから応答がありません');
      return;
    }
    lastSha = shot.sha256;
    lastText = text;
    send({ type: 'done' });
  } catch (e) {
    console.error('[useOverlaySync] screen_summary failed:', e);
    fail(`画面要約に失敗しました: ${(e instanceof Error ? e.message : String(e)).slice(0, 100)}`);
  } finally {
    if (timer !== null) clearTimeout(timer);
    for (const u of unlisten) u();
    inFlight = false;
  }
}
