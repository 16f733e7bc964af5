// The overlay window's role and its transparent document.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { backendLog, control, env, eventually, eventuallyEqual, openOverlay, pngPixels, shot, signedIn, test, withBrowser } from './harness.mjs';

test('overlay role from "?view=overlay#overlay" and from the window label', async () => {
  const native = await signedIn('olive');
  await withBrowser(native, async (page, b) => {
    await b.context.addInitScript(() => localStorage.setItem('tessaran-theme', 'light'));
    for (const [url, label] of [['/index.html?view=overlay#overlay', undefined], ['/index.html', 'overlay']]) {
      if (label) await b.context.addInitScript(() => { window.__tessaranLabel = 'overlay'; });
      await page.goto(`${env.site.origin}${url}`);
      await page.getByTestId('overlay-app').waitFor({ state: 'attached' });
      const doc = await page.evaluate(() => ({
        overlay: document.documentElement.hasAttribute('data-overlay'),
        dark: document.documentElement.classList.contains('dark'),
        bodyClass: document.body.className,
        bodyBg: getComputedStyle(document.body).backgroundColor,
        htmlBg: getComputedStyle(document.documentElement).backgroundColor,
        rootBg: getComputedStyle(document.getElementById('root')).backgroundColor,
      }));
      assert.deepEqual(doc, { overlay: true, dark: true, bodyClass: '', bodyBg: 'rgba(0, 0, 0, 0)', htmlBg: 'rgba(0, 0, 0, 0)', rootBg: 'rgba(0, 0, 0, 0)' }, url);
      // Hidden until there is something to show: a one-pixel strip that clicks pass through.
      const windowOps = () => native.state.shellCalls.filter((c) => c.op.startsWith('window.'));
      await eventually(() => windowOps().length >= 3, `the overlay's window operations (${url})`);
      assert.deepEqual(windowOps(), [
        { op: 'window.show', args: {} },
        { op: 'window.setSize', args: { width: 540, height: 1 } },
        { op: 'window.setIgnoreCursorEvents', args: { ignore: true } },
      ], url);
      native.state.shellCalls.length = 0;
    }
    assert.deepEqual(native.state.calls.filter((c) => c.cmd !== 'set_api_base_url').map((c) => c.cmd), []);
  });
});

test('the transcript panel is drawn on the opaque surface: what lies below the window never shows through, whichever theme is stored', async () => {
  const native = await signedIn('olive');
  await withBrowser(native, async (page, b) => {
    for (const theme of ['light', 'dark']) {
      await b.context.addInitScript((t) => localStorage.setItem('tessaran-theme', t), theme);
      const { overlay, errors } = await openOverlay(b.context);
      await overlay.getByTestId('overlay-app').waitFor({ state: 'attached' });
      await native.deliver('overlay-set-mode', 'expanded');
      const panel = overlay.getByTestId('overlay-panel');
      await panel.getByText('音声を待機中...').waitFor();
      // Another window's black and white stripes below the clear page.
      await overlay.addStyleTag({ content: 'html[data-overlay][data-overlay] { background: repeating-linear-gradient(90deg, #000 0 5px, #fff 5px 10px) !important; }' });
      const { surface, left, top, bottom } = await panel.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return {
          surface: getComputedStyle(document.documentElement).getPropertyValue('--color-bg-surface').trim(),
          left: Math.ceil(box.left),
          top: Math.ceil(el.querySelector('header').getBoundingClientRect().bottom),
          bottom: Math.floor(el.querySelector('footer').getBoundingClientRect().top),
        };
      });
      const px = pngPixels(readFileSync(await shot(overlay, `overlay-panel-surface-${theme}`)));
      const colours = (x0, x1, y0, y1) => {
        const seen = new Set();
        for (let y = y0; y < y1; y += 2) for (let x = x0; x < x1; x += 1) seen.add(px.rgb(x, y));
        return [...seen].sort();
      };
      const below = colours(0, 10, 0, 4);
      assert.ok(below.includes('000000') && below.length > 1, `the stripes below the window: ${below}`);
      // A band of the body beside its centred content, clear of the rounded corners.
      assert.deepEqual(colours(left + 12, left + 60, top + 4, bottom - 4), [surface.replace('#', '')], `${theme}: colours under the panel's body`);
      assert.deepEqual(errors, []);
      await overlay.close();
    }
  });
});

// The main window and the overlay on one event bus: the state pushes, stop from the
// overlay, an assistance round trip at the stand-in and a screen summary through a
// fake local-model stream.
const SAID = ['今日は来期の予算について話します。', '来年から広告費は12%増える予定です。', '担当は田中さんにお願いします。'];
const FACT_REPLY = {
  answer: '**判定** 一部要確認\n広告費の増加率は**前年比**の数字かどうかで意味が変わります。',
  shortSummary: '増加率の前提を確認',
  decisions: ['広告費の見直しを続ける'],
  todos: [{ task: '前年実績を共有する', owner: '田中', due: '金曜' }],
  followupQuestions: ['使われなかった質問'],
  openQuestions: [],
  factCheck: {
    verdictLabel: '要確認', targetText: SAID[1], summary: '12%が何に対する増加かが不明です。',
    reasons: ['比較の基準が述べられていない', '<b>太字ではない</b>'], safeReply: '12%は前年比の数字でしょうか？',
    needsWebVerification: true, suggestedQuestions: ['基準年はいつですか？', '総額はいくらですか？'],
  },
};

test('two windows: state sync, assistance with a fact check, a screen summary, stop from the overlay', async () => {
  await control(env.service, {
    users: { mika: { hasUsername: true, username: 'mika' } },
    script: [{ method: 'POST', path: 're:^/sessions/[^/]+/ai/assist$', status: 200, body: FACT_REPLY }],
  });
  let native = null;
  let streams = 0;
  let shieldOn = false;
  native = await signedIn('mika', {
    commands: {
      check_all_translation_models: () => [],
      stop_recording: () => ({ micPath: '/rec/o_mic.wav', systemPath: '/rec/o_sys.wav', mixedPath: '/rec/o_mix.wav' }),
      cache_audio: () => '/cache/o.wav',
      start_background_upload: () => null,
      // As the shell: the state goes on to the overlay.
      sync_overlay_state: (a) => { void native.deliver('overlay-sync-state', a); return null; },
      get_capture_protected: () => shieldOn,
      set_capture_protected: (a) => { shieldOn = a.protected; void native.deliver('overlay-capture-protected', shieldOn); return null; },
      toggle_main_window: () => true,
      focus_overlay_for_input: () => null,
      unfocus_overlay_input: () => null,
      gemma_sidecar_status: () => ({ running: true, port: 8081, modelLoaded: true }),
      ensure_gemma_sidecar: () => ({ running: true, port: 8081, modelLoaded: true }),
      gemma_model_status: () => ({ isReady: true, missingFiles: [] }),
      capture_screen: () => ({ jpegBase64: 'SU1BR0U=', sha256: `sha-${native.state.calls.filter((c) => c.cmd === 'capture_screen').length}`, width: 8, height: 8 }),
      gemma_sidecar_request: () => ({ choices: [{ message: { content: '{"is_relevant": true, "screen_type": "slide", "summary": "予算のスライド", "key_items": ["広告費"], "claims_or_numbers": ["12%"], "needs_fact_check": true}' } }] }),
      // The first summary streams from the fake model; the second request is refused.
      gemma_sidecar_stream_request: async (a) => {
        if (++streams > 1) throw 'connection refused';
        await native.deliver('gemma-stream-delta', { streamId: 'another', delta: '混入' });
        for (const delta of ['- アプリ名: スライド\n', '- 資料の要約: 来期予算の**広告費**']) await native.deliver('gemma-stream-delta', { streamId: a.streamId, delta });
        await native.deliver('gemma-stream-done', { streamId: a.streamId });
        return null;
      },
    },
  });
  await withBrowser(native, async (main, b) => {
    await b.context.addInitScript(() => localStorage.setItem('tessaran-theme', 'light'));
    const { overlay, errors } = await openOverlay(b.context);
    await main.goto(`${env.site.origin}/`);
    const app = overlay.getByTestId('overlay-app');
    await app.waitFor({ state: 'attached' });

    // Before any recording: folded on request, "開く" (once the overlay listens: an event before that is lost).
    await overlay.waitForFunction(() => window.__tessaranListeners('overlay-set-mode') > 0);
    await native.deliver('overlay-set-mode', 'folded');
    await overlay.getByTestId('overlay-folded').getByText('開く').waitFor();
    await shot(overlay, 'overlay-folded', overlay.getByTestId('overlay-folded'));

    // A recording in the main window unfolds the overlay to its command bar.
    const home = main.getByTestId('home');
    await home.getByRole('radio', { name: /会議/ }).click();
    await home.getByRole('button', { name: '録音を開始' }).click();
    await overlay.getByTestId('overlay-command-bar').waitFor();
    await eventually(() => native.state.calls.some((c) => c.cmd === 'show_overlay'), 'the show_overlay call');
    await native.deliver('recording-elapsed', 83_000);
    await eventually(async () => (await overlay.getByTestId('overlay-status').textContent()).startsWith('録音中 · '), 'the status while recording');
    await overlay.getByText('会議 ▸').waitFor();
    await shot(overlay, 'overlay-compact', overlay.getByTestId('overlay-command-bar'));

    // The live transcript: finals reach the main window's store, partials the overlay.
    let said = '';
    for (const s of SAID) {
      said += s;
      await native.deliver('stt-transcript', { type: 'final', text: said, source: 'ondevice' });
    }
    await main.getByTestId('live-transcript').getByText(said).waitFor();
    await overlay.getByRole('button', { name: '文字起こしを表示 (Alt+T)' }).click();
    await overlay.getByTestId('overlay-transcript').getByText(said).waitFor();
    await overlay.getByText(`${said.length} 文字`).waitFor();
    await shot(overlay, 'overlay-expanded-transcript', app);

    // The shield: flipped at once in the overlay, carried out by the main window.
    await overlay.getByRole('button', { name: '画面共有から隠す (Alt+Shift+S)' }).click();
    await overlay.getByText('画面共有から非表示').waitFor();
    await eventually(() => shieldOn, 'capture protection on');

    // Assistance: the fact check goes to the stand-in with its target and the screen context.
    await overlay.getByRole('button', { name: 'Assist' }).click();
    await overlay.getByRole('button', { name: '検証' }).click();
    const fc = overlay.getByTestId('fact-check');
    await fc.getByText('12%が何に対する増加かが不明です。').waitFor();
    await fc.getByText('<b>太字ではない</b>').waitFor();
    await overlay.getByRole('button', { name: '基準年はいつですか？' }).waitFor();
    assert.equal(await overlay.getByRole('button', { name: '使われなかった質問' }).count(), 0);
    assert.equal(await overlay.getByTestId('assist-answer').locator('strong').first().textContent(), '判定');
    await shot(overlay, 'overlay-assist-fact-check', app);
    const assists = (await backendLog(env.service)).requests.filter((r) => /\/ai\/assist$/.test(r.path));
    assert.equal(assists.length, 1);
    const body = assists[0].json;
    assert.equal(body.preset, 'fact_check');
    assert.equal(body.mode, 'meeting');
    assert.equal(body.transcript, said);
    assert.equal(body.factCheckTarget, SAID[1] + SAID[2]);
    assert.equal(body.factCheckSource, 'overlay_preset');
    assert.deepEqual(body.screenContext, {
      imageHash: 'sha-1', screenType: 'slide', relevanceScore: 0.9, summary: '予算のスライド', keyItems: ['広告費'], claimsOrNumbers: ['12%'], needsFactCheck: true,
    });

    // A typed question: the field takes the keyboard through the native focus commands.
    const field = overlay.getByPlaceholder('質問を入力...');
    await field.click();
    await eventually(() => native.state.calls.some((c) => c.cmd === 'focus_overlay_for_input'), 'the focus_overlay_for_input call');

    // The screen summary streams from the local model; a second one on a new screen is refused.
    await overlay.getByRole('button', { name: '画面要約' }).click();
    await overlay.getByTestId('assist-answer').getByText('- 資料の要約: 来期予算の').waitFor();
    assert.equal(await overlay.getByText('混入').count(), 0);
    await eventually(async () => !(await overlay.getByRole('button', { name: '画面要約' }).isDisabled()), 'the summary done');
    const streamReq = native.state.calls.find((c) => c.cmd === 'gemma_sidecar_stream_request').args;
    assert.deepEqual(streamReq.body.messages[1].content[0], { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,SU1BR0U=' } });
    await overlay.getByRole('button', { name: '画面要約' }).click();
    await overlay.getByRole('alert').getByText('画面要約に失敗しました: connection refused。llama-serverが起動しているか確認してください。').waitFor();

    // Stop from the overlay: the main window stops and saves; the overlay hides itself.
    const before = native.state.calls.filter((c) => c.cmd === 'hide_overlay').length;
    await overlay.getByRole('button', { name: '停止して保存' }).first().click();
    await main.getByRole('dialog', { name: '保存先フォルダを選択してください' }).waitFor();
    await eventually(() => native.state.calls.some((c) => c.cmd === 'stop_recording'), 'the stop_recording call');
    await eventually(async () => (await app.getAttribute('data-mode')) === 'hidden', 'the overlay hidden after the stop');
    // The native side hears the page's calls after the page has gone on.
    await eventuallyEqual(() => native.state.calls.filter((c) => c.cmd === 'hide_overlay').length, before + 1, 'one hide_overlay call');
    await eventuallyEqual(() => native.state.shellCalls.filter((c) => c.op === 'window.setSize').slice(-1), [{ op: 'window.setSize', args: { width: 540, height: 1 } }], 'the strip size');
    await eventuallyEqual(() => native.state.shellCalls.filter((c) => c.op === 'window.setIgnoreCursorEvents').slice(-1), [{ op: 'window.setIgnoreCursorEvents', args: { ignore: true } }], 'the click-through');

    // A translation recording as the shell reports it: two chunks, one repeated.
    await native.deliver('overlay-sync-state', { isRecording: true, isPaused: false, elapsedMs: 12_000, chunkCount: 0, mode: 'ondevice', sessionMode: 'translate', meetingTitle: '', translationLanguage: 'en' });
    await overlay.getByTestId('overlay-command-bar').waitFor();
    await overlay.getByRole('button', { name: '文字起こしを表示 (Alt+T)' }).click();
    for (const [original, translated] of [['Good morning, everyone.', '皆さん、おはようございます。'], ['Good morning, everyone.', 'おはよう'], ['Let us review the budget for next year.', '来年の予算を見直しましょう。']]) {
      await native.deliver('overlay-translation-chunk', { original, translated });
    }
    await overlay.getByText('来年の予算を見直しましょう。').waitFor();
    assert.deepEqual(await overlay.getByTestId('translation-chunk').allTextContents(), [
      'ENGood morning, everyone.JA皆さん、おはようございます。', 'ENLet us review the budget for next year.JA来年の予算を見直しましょう。',
    ]);
    await overlay.getByText('EN→JA').waitFor();
    await shot(overlay, 'overlay-translation', app);
    assert.deepEqual(errors, []);
  });
});
