// The recording flow of the home screen over the stand-in backend: start, the live
// transcript from the native events, stop, the save-to-folder dialog, and what the
// backend holds afterwards.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, openOverlay, shot, signedIn, test, withBrowser } from './harness.mjs';

const PATHS = { micPath: '/rec/x_mic.wav', systemPath: '/rec/x_sys.wav', mixedPath: '/rec/x_mix.wav' };
const FIRST = '今日は新しい録音機能のテストをしています。';
const WHOLE = `${FIRST}文字起こしがそのまま保存されるか確かめます。`;

test('home → record → live transcript → stop → folder dialog; the backend holds the session and its texts', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin' } },
    seed: { folders: [{ owner: 'erin', id: 'f-lab', name: '研究室ゼミ', updatedAt: '2025-04-01T00:00:00Z' }] },
  });
  const native = await signedIn('erin', {
    commands: {
      check_all_translation_models: () => [],
      stop_recording: () => PATHS,
      cache_audio: () => '/cache/x.wav',
      start_background_upload: () => null,
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const home = page.getByTestId('home');
    await home.getByText('セッションがありません').waitFor();
    await home.getByRole('radio', { name: /講義/ }).click();
    await shot(page, 'home-idle');

    await home.getByRole('button', { name: '録音を開始' }).click();
    await home.getByRole('button', { name: '録音を停止' }).waitFor();
    await eventually(() => native.state.calls.some((c) => c.cmd === 'start_recording'), 'the native start');
    const start = native.state.calls.find((c) => c.cmd === 'start_recording');
    assert.deepEqual(Object.keys(start.args).sort(), ['captureSystem', 'deviceIndex', 'mode', 'sessionId', 'sessionMode', 'translationLanguage']);
    assert.deepEqual({ ...start.args, sessionId: '-' }, {
      sessionId: '-', mode: 'ondevice', captureSystem: true, deviceIndex: null, translationLanguage: null, sessionMode: 'lecture',
    });
    const sessionId = start.args.sessionId;
    await eventually(() => native.state.emitted.some((e) => e.event === 'overlay-reset'), 'the overlay-reset event');

    // The native side's events: elapsed time, a partial, then two finals of the whole text so far.
    await native.deliver('recording-elapsed', 20_000);
    await native.deliver('stt-transcript', { type: 'partial', text: '今日は', source: 'ondevice' });
    await native.deliver('stt-transcript', { type: 'final', text: FIRST, source: 'ondevice' });
    await native.deliver('recording-elapsed', 45_000);
    await native.deliver('stt-transcript', { type: 'final', text: WHOLE, source: 'ondevice' });
    await page.getByTestId('live-transcript').getByText(WHOLE).waitFor();
    await page.getByTestId('recording-badge').getByText('00:45').waitFor();
    await shot(page, 'home-recording');

    await home.getByRole('button', { name: '録音を停止' }).click();
    const dialog = page.getByRole('dialog', { name: '保存先フォルダを選択してください' });
    await dialog.getByRole('radio', { name: /研究室ゼミ/ }).waitFor();
    await shot(page, 'home-stopped-dialog');
    await dialog.getByRole('button', { name: '保存して続ける' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Saving opens the library on the new session.
    await page.getByTestId('detail-pane').waitFor();

    const log = (await backendLog(env.service)).requests;
    const bodies = (method, path) => log.filter((r) => r.method === method && r.path === path).map((r) => r.json);
    const P = `/sessions/${sessionId}`;
    const [created] = bodies('POST', '/sessions');
    assert.match(created.title, /^講義 \d{1,2}\/\d{1,2} \d{2}:\d{2}$/);
    assert.equal(created.mode, 'lecture');
    assert.deepEqual(bodies('POST', `${P}/transcript`), [{ transcriptText: WHOLE, source: 'device_sherpa', isFinal: true }]);
    const half = Math.ceil(Array.from(WHOLE).length / 2);
    assert.deepEqual(bodies('POST', `${P}/transcript_chunks:append`), [{
      chunks: [
        { text: Array.from(WHOLE).slice(0, half).join(''), startMs: 0, endMs: 30_000 },
        { text: Array.from(WHOLE).slice(half).join(''), startMs: 30_000, endMs: 45_000 },
      ],
    }]);
    const [{ turns }] = bodies('POST', `${P}/turns:batchUpsert`);
    assert.deepEqual(turns.map((t) => [t.text, t.startMs, t.endMs, t.sessionId, t.source]), [
      [FIRST, 20_000 - 50 * Array.from(FIRST).length, 20_000, sessionId, 'live_stt'],
      [WHOLE, 45_000 - 50 * Array.from(WHOLE).length, 45_000, sessionId, 'live_stt'],
    ]);
    assert.deepEqual(bodies('POST', `${P}:finalize`), [{ generateSummary: false, generatePlaylist: false, generateQuiz: false, derivedPlan: {} }]);
    assert.deepEqual(bodies('PUT', `${P}/organization`), [{ folderId: 'f-lab' }]);
    assert.deepEqual(
      native.state.calls.filter((c) => ['stop_recording', 'cache_audio', 'start_background_upload'].includes(c.cmd)).map((c) => [c.cmd, c.args]),
      [['stop_recording', {}], ['cache_audio', { sessionId, sourcePath: PATHS.mixedPath }], ['start_background_upload', { sessionId }]],
    );

    // What the stand-in keeps: the session, finalised, in its folder, with its transcript, chunks and turns.
    const get = async (path) => (await fetch(`${env.service.origin}${path}`, { headers: { authorization: `Bearer ${native.state.session.token}` } })).json();
    assert.deepEqual(
      (({ status, folderId, mode, transcriptText }) => ({ status, folderId, mode, transcriptText }))(await get(P)),
      { status: 'finalized', folderId: 'f-lab', mode: 'lecture', transcriptText: WHOLE },
    );
    assert.equal((await get(`${P}/transcript_chunks`)).items.length, 2);
    assert.deepEqual((await get(`${P}/turns`)).turns.map((t) => t.text), [FIRST, WHOLE]);

    // Back home, the new session is among the recent ones and the button starts again.
    await page.getByRole('navigation').getByText('ホーム').click();
    await home.getByText(created.title).waitFor();
    await home.getByRole('button', { name: '録音を開始' }).waitFor();
  });
});

test('a sign-out while a start waits for its microphone check: the recording starts and stops under the account, then the sign-out', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  let allow;
  const native = await signedIn('erin', {
    commands: {
      check_all_translation_models: () => [],
      check_microphone_permission: () => new Promise((r) => (allow = r)),
      stop_recording: () => PATHS,
      cache_audio: () => '/cache/x.wav',
      start_background_upload: () => null,
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('home').getByRole('button', { name: '録音を開始' }).click();
    await eventually(() => allow !== undefined, 'the microphone check');
    await native.deliver('menu-event', 'settings');
    await page.getByTestId('settings').getByRole('button', { name: 'ログアウト' }).click();
    // The sign-out has begun: it waits (or, were it not to wait, it is over).
    await page.getByRole('button', { name: 'ログアウト中...' }).or(page.getByRole('button', { name: 'Googleでログイン' })).first().waitFor();
    allow(true);
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();

    const watched = new Set(['check_microphone_permission', 'start_recording', 'stop_recording', 'cache_audio', 'start_background_upload', 'sign_out']);
    const order = native.state.calls
      .filter((c) => watched.has(c.cmd) || (c.cmd === 'api_post' && c.args.path === '/sessions'))
      .map((c) => (c.cmd === 'api_post' ? 'POST /sessions' : c.cmd));
    assert.deepEqual(order, [
      'check_microphone_permission', 'POST /sessions', 'start_recording', 'stop_recording', 'cache_audio', 'start_background_upload', 'sign_out',
    ]);
    // The session was made and finalised by the account that recorded it.
    const sessionId = native.state.calls.find((c) => c.cmd === 'start_recording').args.sessionId;
    const log = (await backendLog(env.service)).requests;
    const by = (method, path) => log.filter((r) => r.method === method && r.path === path).map((r) => r.uid);
    const [maker] = by('POST', '/sessions');
    assert.ok(maker);
    assert.deepEqual(by('POST', `/sessions/${sessionId}:finalize`), [maker]);
  });
});

test('while recording, nothing on the home screen or the overlay animates endlessly (each frame would be painted twice)', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin', {
    commands: {
      check_all_translation_models: () => [],
      // As the shell: the state goes on to the overlay.
      sync_overlay_state: (a) => { void native.deliver('overlay-sync-state', a); return null; },
    },
  });
  await withBrowser(native, async (page, b) => {
    const { overlay } = await openOverlay(b.context);
    await overlay.getByTestId('overlay-app').waitFor({ state: 'attached' });
    await page.goto(`${env.site.origin}/`);
    const home = page.getByTestId('home');
    await home.getByRole('button', { name: '録音を開始' }).click();
    await home.getByRole('button', { name: '録音を停止' }).waitFor();
    await page.getByTestId('recording-badge').waitFor();
    const animations = (p) => p.evaluate(() =>
      document.getAnimations().map((a) => ({ name: a.animationName, endless: a.effect.getTiming().iterations === Infinity })));
    const shown = await animations(page);
    assert.ok(shown.some((a) => a.name === 'ping'), 'the record button pulses');
    assert.deepEqual(shown.filter((a) => a.endless), []);
    // The overlay's bar, then its folded pill with the recording dot.
    await overlay.getByTestId('overlay-command-bar').waitFor();
    assert.deepEqual((await animations(overlay)).filter((a) => a.endless), []);
    await native.deliver('overlay-set-mode', 'folded');
    await overlay.getByTestId('overlay-status-dot').and(overlay.locator('.status-recording')).waitFor();
    const folded = await animations(overlay);
    assert.ok(folded.some((a) => a.name === 'pulse'), 'the recording dot pulses');
    assert.deepEqual(folded.filter((a) => a.endless), []);
  }, { reducedMotion: 'no-preference' });
});

test('the live transcript box follows the newest text only while the user is at its end: arrows, PageUp and the wheel stay read back', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin', { commands: { check_all_translation_models: () => [] } });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const home = page.getByTestId('home');
    await home.getByRole('button', { name: '録音を開始' }).click();
    await home.getByRole('button', { name: '録音を停止' }).waitFor();
    let text = '';
    const piece = async () => {
      text += `${Array.from({ length: 8 }, (_, i) => `議題${text.length + i}について話します。`).join('')}\n`;
      await native.deliver('stt-transcript', { type: 'partial', text, source: 'ondevice' });
      await page.getByRole('log').getByText(text.slice(-20)).waitFor();
    };
    for (let i = 0; i < 30; i++) await piece();
    const box = page.getByRole('log');
    const where = () => box.evaluate((b) => ({ top: Math.round(b.scrollTop), fromEnd: Math.round(b.scrollHeight - b.scrollTop - b.clientHeight) }));
    const settled = async () => {
      let last = await where();
      for (;;) {
        await page.waitForTimeout(150);
        const now = await where();
        if (now.top === last.top) return now;
        last = now;
      }
    };
    // Blocks that come into view take their real height after the text shows: the box follows them.
    const atEnd = (what) => eventually(async () => (await where()).fromEnd <= 1, what);
    await atEnd('the box at the end while nobody reads');
    // The box scrolls only while the pointer or the focus is on it, once the page has re-rendered.
    const scroller = () => eventually(() => box.evaluate((b) => getComputedStyle(b).overflowY === 'auto'), 'the box to become a scroller');

    // Each way of reading back, with the pointer or the focus on the box: new pieces leave it where the user put it.
    const ways = [
      ['PageUp', async () => { await box.focus(); await scroller(); await page.keyboard.press('PageUp'); }],
      ['the arrows', async () => { await box.focus(); await scroller(); for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowUp'); }],
      ['the wheel', async () => { await box.hover(); await scroller(); await page.mouse.wheel(0, -300); }],
    ];
    for (const [name, readBack] of ways) {
      await readBack();
      await eventually(async () => (await where()).fromEnd > 40, `${name} to scroll back`);
      // A key's or the wheel's scroll is animated: the place read is the one it comes to rest at.
      const read = await settled();
      await piece();
      await piece();
      assert.equal((await where()).top, read.top, `${name}: the new pieces moved the box`);
      // Back at the end (End key), it follows again.
      await box.focus();
      // The box's own scroll handler tells it that it is at the end; a listener added
      // after it hears the same scroll event after it.
      await box.evaluate((b) => {
        b.dataset.scrolledToEnd = '';
        b.addEventListener('scroll', function heard() {
          if (b.scrollHeight - b.scrollTop - b.clientHeight > 1) return;
          b.dataset.scrolledToEnd = 'yes';
          b.removeEventListener('scroll', heard);
        });
      });
      await page.keyboard.press('End');
      await atEnd(`${name}: End to reach the end`);
      await eventually(async () => (await box.getAttribute('data-scrolled-to-end')) === 'yes', `${name}: the scroll to the end to be handled`);
      await piece();
      await atEnd(`${name}: at the end, the box to follow the new piece`);
      await box.evaluate((b) => b.blur());
      await page.mouse.move(0, 0);
    }
  });
});

// With scrollbar-width set, the engines ignore the page's scrollbar styles and WebKit draws
// its overlay scrollbars, painted over everything (a line across the save dialog).
test("the window's thin scrollbars are the page's own (5 px, drawn in their place), not the engine's overlay ones that it paints over the dialogs", async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin', { commands: { check_all_translation_models: () => [] } });
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 480 });
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('home').getByRole('button', { name: '録音を開始' }).waitFor();
    // The section's scroller: the home screen is taller than this window.
    const scroller = page.getByTestId('home').locator('xpath=..');
    const bar = await scroller.evaluate((el) => ({
      classes: el.className,
      width: getComputedStyle(el).scrollbarWidth,
      overflows: el.scrollHeight > el.clientHeight,
    }));
    assert.ok(bar.classes.includes('scrollbar-thin') && bar.overflows, JSON.stringify(bar));
    assert.equal(bar.width, 'auto');
  });
});
