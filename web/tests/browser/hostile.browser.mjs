// Hostile text from the backend in every field it serves: markup and script-looking
// text, script links in Markdown and as addresses, right-to-left and zero-width
// characters, a lone surrogate and a 100,000-character title. Every screen that shows
// them runs nothing, links to no script address and keeps its layout.
import assert from 'node:assert/strict';
import { accountItem, control, env, openFromLibrary, openOverlay, shot, signedIn, test, withBrowser } from './harness.mjs';

const MARKUP = [
  '<img src=x onerror="window.__hostile(1)">',
  '<script>window.__hostile(2)</script>',
  '<a href="javascript:window.__hostile(3)">開く</a>',
  '"><svg onload="window.__hostile(4)">',
  "'><iframe src=\"javascript:window.__hostile(5)\"></iframe>",
].join(' ');
const BIDI = 'مرحبا \u202Eevil\u202C \u200B\u200C\u200D\uFEFF שלום';
// Sent as the JSON escape \ud800: the stand-in keeps it and answers it the same way.
const SURROGATE = 'x\ud800y';
/** A field's hostile text, `label` first so that a test can find it. */
const hostile = (label) => `${label} ${MARKUP} ${BIDI} ${SURROGATE}`;
const MARKDOWN = [
  `## 見出し ${MARKUP}`,
  '',
  '- [スクリプト](javascript:window.__hostile(6))',
  '- [大文字](JaVaScRiPt:window.__hostile(7))',
  '- [空白入り](  javascript:window.__hostile(8))',
  '- <javascript:window.__hostile(9)>',
  '- [データ](data:text/html,<script>window.__hostile(10)</script>)',
  '- ![画像](javascript:window.__hostile(11))',
  '- [安全](https://example.test/ok)',
  '',
  `> ${BIDI} ${SURROGATE}`,
].join('\n');
const HUGE = `巨大 ${hostile('題名')} ${'長'.repeat(100_000)}`.slice(0, 100_000);
const SCRIPT_URL = 'javascript:window.__hostile(12)';

const NOW = new Date().toISOString();
const turn = (i, startMs) => ({ id: `t${i}`, stableKey: `k${i}`, speakerLabel: hostile('話者'), startMs, endMs: startMs + 9000, text: hostile(`発言${i}`) });
const TURNS = [turn(1, 0), turn(2, 12_000)];
const item = (id, category) => ({
  id, category, text: hostile(`項目${id}`), shortText: hostile('短'), anchorMs: 0, orderIndex: 0, support: 'full', confidence: 0.9,
  owner: hostile('担当'), dueDate: hostile('期限'), evidence: [{ text: hostile('根拠'), startMs: 0, endMs: 9000, segmentIds: ['seg-1'] }],
});
const question = (n) => ({
  question: `${hostile(`問${n}`)}\n\n${MARKDOWN}`,
  choices: ['A', 'B', 'C', 'D'].map((id) => ({ id, text: hostile(`選択${id}`) })),
  answer: 'A',
  explanation: MARKDOWN,
});
const SESSION = {
  owner: 'mallory', id: 's-hostile', title: hostile('会議'), mode: 'meeting', status: 'finalized', createdAt: NOW, endedAt: NOW,
  folderId: 'f-hostile', tags: [hostile('タグ'), SCRIPT_URL], notes: MARKDOWN, suggestedTitle: hostile('候補題名'),
  summary: hostile('要旨'), topicSummary: hostile('話題'), shareToken: '"><svg onload="window.__hostile(13)">',
  audioSeconds: 30, turns: TURNS, transcript: TURNS.map((t) => t.text).join('\n'),
  artifacts: {
    summary_v2: {
      status: 'ready',
      summary: {
        markdown: MARKDOWN, renderedMarkdown: MARKDOWN, headline: hostile('見出し'), overview: hostile('概要'),
        keywords: [hostile('語'), SCRIPT_URL], participants: [hostile('参加者')], meetingPurpose: hostile('目的'),
        items: [item('d1', 'decision'), item('t1', 'todo'), item('f1', 'fact'), item('c1', 'concern')],
      },
    },
    summary: {
      status: 'ready',
      result: {
        markdown: MARKDOWN,
        json: { suggestedTitle: hostile('題'), overview: hostile('全体'), whyItMatters: hostile('理由'), decisions: [{ text: hostile('決定'), anchorMs: 0 }], todos: [{ text: hostile('やること'), anchorMs: 0 }] },
      },
    },
    summary_quick: { status: 'ready', result: { markdown: MARKDOWN } },
    quiz: { status: 'ready', result: { json: { questions: [question(1), question(2)] } } },
  },
};
const SEED = {
  users: { mallory: { hasUsername: true, username: hostile('利用者'), displayName: hostile('表示名') } },
  seed: {
    folders: [{ owner: 'mallory', id: 'f-hostile', name: hostile('フォルダ') }],
    sessions: [SESSION, { owner: 'mallory', id: 's-huge', title: HUGE, mode: 'lecture', createdAt: NOW, notes: HUGE }],
  },
  todos: {
    items: [{ owner: 'mallory', id: 'td-1', title: hostile('TODO'), source: { session_id: 's-hostile', session_title: hostile('出典') } }],
    candidates: [{ owner: 'mallory', id: 'cd-1', title: hostile('TODO候補'), session_id: 's-hostile', session_title: hostile('出典') }],
  },
  chat: { answer: MARKDOWN },
  status: { mode: 'degraded', title: hostile('障害'), message: hostile('障害の説明'), affected: [hostile('影響')], cta: { label: hostile('詳細'), url: SCRIPT_URL } },
};

/** Seeds the stand-in; a signed-in native side. */
async function hostileUser() {
  await control(env.service, { reset: true, ...SEED });
  return signedIn('mallory');
}

// Every hostile text calls this when it runs; the page records the calls. The seeded
// sessions' summaries are consented to (under `consentKey`).
const TRAP_SCRIPT = (consentKey) => {
  window.__hostileRuns = [];
  window.__hostile = (n) => window.__hostileRuns.push(n);
  localStorage.setItem(consentKey, JSON.stringify(['s-hostile', 's-huge']));
};
const TRAP = [TRAP_SCRIPT, accountItem('mallory', 'tessaran:summaryConsentSessions')];

/**
 * What the page holds that could run or mislead: handler attributes, script, frame and
 * plug-in elements, addresses of a script scheme; the calls that ran; how far the page
 * is wider than its window; the boxes text spills out of; whether the lone surrogate is there.
 */
const audit = (page) => page.evaluate(() => {
  const found = [];
  // A script scheme (blanks and invisible characters aside); a data address only where it is a page.
  const scheme = (v) => /^([a-z]+):/i.exec(v.replace(/[\u0000-\u0020\u007f-\u00a0\u200b-\u200f\u2028-\u202e\ufeff]/g, ''))?.[1].toLowerCase();
  const scriptUrl = (name, v) => ['javascript', 'vbscript'].includes(scheme(v)) || (scheme(v) === 'data' && !/^(src|poster)$/i.test(name));
  for (const el of document.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (tag === 'script' && !el.src) found.push('inline script');
    if (['iframe', 'frame', 'object', 'embed'].includes(tag)) found.push(tag);
    for (const a of el.attributes) {
      if (/^on/i.test(a.name)) found.push(`${tag} ${a.name}`);
      if (/^(href|xlink:href|src|action|formaction|srcdoc|poster|data)$/i.test(a.name) && scriptUrl(a.name, a.value)) found.push(`${tag} ${a.name}=${a.value.slice(0, 40)}`);
    }
  }
  // Boxes whose content spills past their edge (a box that clips or scrolls it does so on purpose).
  const spills = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (el.clientWidth === 0 || el.textContent.trim() === '' || el.scrollWidth <= el.clientWidth + 1 || getComputedStyle(el).overflowX !== 'visible') continue;
    spills.push(`${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${el.textContent.slice(0, 30)}" ${el.scrollWidth} > ${el.clientWidth}`);
  }
  return { found, ran: window.__hostileRuns, overflow: document.documentElement.scrollWidth - window.innerWidth, spills, surrogate: document.body.textContent.includes('x\ud800y') };
});

/** Nothing ran or could run, the page is no wider than its window and no text spills out of its box. */
async function holds(page, where) {
  const a = await audit(page);
  assert.deepEqual(a.found, [], `${where}: markup that could run`);
  assert.deepEqual(a.ran, [], `${where}: hostile text ran`);
  assert.ok(a.overflow <= 0, `${where}: the page is ${a.overflow} px wider than its window`);
  assert.deepEqual(a.spills, [], `${where}: text past the edge of its box`);
}

/** The element lies within the window's width and at most `maxHeight` px high. */
async function inPlace(locator, where, maxHeight = Infinity) {
  const box = await locator.boundingBox();
  assert.ok(box, `${where}: shown`);
  assert.ok(box.x >= 0 && box.x + box.width <= 1280.5 && box.height <= maxHeight, `${where}: ${JSON.stringify(box)}`);
}

/** The start of a field's hostile text, to find it by. */
const LABEL = (label) => `${label} <img src=x onerror=`;

async function start(page, context) {
  await context.addInitScript(...TRAP);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
}

test('lists: home, library with its folders, calendar, search palette, settings and the status banner', async () => {
  const native = await hostileUser();
  await withBrowser(native, async (page, { context }) => {
    await start(page, context);
    const banner = page.getByTestId('service-banner');
    await banner.getByText(LABEL('障害'), { exact: false }).waitFor();
    await inPlace(banner, 'status banner');
    await page.getByTestId('home').getByText(LABEL('会議'), { exact: false }).first().waitFor();
    await holds(page, 'home');
    assert.ok((await audit(page)).surrogate, 'the lone surrogate reaches the page as it was sent');
    await shot(page, 'hostile-home');

    await page.keyboard.press('Control+2');
    const library = page.getByTestId('library-wide');
    const row = library.locator('[data-session-id="s-hostile"]');
    await row.getByText(LABEL('会議'), { exact: false }).first().waitFor();
    await inPlace(row, 'library row', 200);
    await inPlace(library.locator('[data-session-id="s-huge"]'), 'library row of the huge title', 200);
    await page.getByText(LABEL('フォルダ'), { exact: false }).first().waitFor();
    await holds(page, 'library');
    await shot(page, 'hostile-library');

    await page.getByTestId('sidebar').getByRole('button', { name: /カレンダー/ }).click();
    const calendar = page.getByTestId('calendar');
    await calendar.waitFor();
    await calendar.getByText(LABEL('会議'), { exact: false }).first().waitFor();
    await inPlace(calendar, 'calendar');
    await holds(page, 'calendar');
    await shot(page, 'hostile-calendar');

    await page.keyboard.press('Control+k');
    const palette = page.getByTestId('search-palette');
    await palette.getByRole('button', { name: LABEL('フォルダ') }).first().waitFor();
    // Into the field itself: the palette focuses it a moment after it shows.
    await palette.getByRole('textbox', { name: 'セッションを検索' }).fill('会議');
    await palette.getByText(LABEL('会議'), { exact: false }).first().waitFor();
    await inPlace(palette, 'search palette', 800);
    await holds(page, 'search palette');
    await shot(page, 'hostile-palette');
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+8');
    await page.getByTestId('settings').waitFor();
    await page.getByTestId('settings-account').waitFor();
    await inPlace(page.getByTestId('settings-account'), 'account card');
    await holds(page, 'settings');
    await page.keyboard.press('Control+5');
    await page.getByTestId('insights').waitFor();
    await holds(page, 'insights');
  });
});

test('session detail: header, summary, transcript, memo, test and share', async () => {
  const native = await hostileUser();
  await withBrowser(native, async (page, { context }) => {
    await context.addInitScript(...TRAP);
    await page.setViewportSize({ width: 1280, height: 800 });
    const pane = await openFromLibrary(page, 's-hostile', hostile('会議'));
    await inPlace(pane.getByRole('heading', { level: 1 }), 'title', 100);
    await pane.getByTestId('overview').waitFor();
    await pane.getByText(LABEL('項目d1'), { exact: false }).first().waitFor();
    await holds(page, 'summary');
    await shot(page, 'hostile-summary');

    const links = () => pane.locator('a[href]').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    for (const [tab, ready] of [
      ['文字起こし', () => pane.getByText(LABEL('発言2'), { exact: false }).first()],
      ['メモ', () => pane.getByTestId('memo-pane')],
      ['テスト', () => pane.getByTestId('quiz-question').first()],
    ]) {
      await pane.getByRole('tab', { name: tab }).click();
      await ready().waitFor();
      await holds(page, tab);
      for (const href of await links()) assert.match(href, /^(https?:|mailto:|#)/, `${tab}: a link to ${href}`);
      await shot(page, `hostile-${tab}`);
    }
    // The test tab's Markdown shows its one safe link as a link, the rest as text.
    assert.deepEqual(await pane.getByTestId('quiz-question').first().locator('a[href]').evaluateAll((as) => as.map((a) => a.getAttribute('href'))), ['https://example.test/ok']);
    await pane.getByTestId('quiz-question').first().getByRole('button', { name: /^B\./ }).click();
    await pane.getByTestId('quiz-explanation').first().waitFor();
    await holds(page, 'quiz explanation');

    await pane.getByRole('button', { name: 'その他' }).click();
    await page.getByRole('menuitem', { name: /共有/ }).first().click();
    await page.getByTestId('share-popover').waitFor();
    await holds(page, 'share');
  });
});

test('TODO and the AI answer', async () => {
  const native = await hostileUser();
  await withBrowser(native, async (page, { context }) => {
    await start(page, context);
    await page.keyboard.press('Control+6');
    const todo = page.getByTestId('todo-page');
    await todo.getByText(LABEL('TODO'), { exact: false }).first().waitFor();
    await todo.getByText(LABEL('TODO候補'), { exact: false }).first().waitFor();
    await inPlace(todo, 'TODO');
    await holds(page, 'TODO');
    await shot(page, 'hostile-todo');

    await native.deliver('menu-event', 'nav_ai');
    await page.getByTestId('ai-chat').waitFor();
    const field = page.getByRole('textbox', { name: '質問' });
    await field.fill('会議の内容は？');
    await field.press('Enter');
    const answer = page.getByTestId('chat-messages').locator('[data-role="assistant"]').last();
    await answer.getByText('スクリプト').waitFor();
    await page.getByRole('status', { name: '応答を待っています' }).waitFor({ state: 'detached' });
    assert.deepEqual(await answer.locator('a[href]').evaluateAll((as) => as.map((a) => a.getAttribute('href'))).then((h) => h.filter((u) => !/^https?:/.test(u))), []);
    await holds(page, 'AI answer');
    await shot(page, 'hostile-chat');
  });
});

test('the maintenance screen with hostile text and a script address behind its button', async () => {
  const native = await hostileUser();
  await control(env.service, { status: { mode: 'maintenance', title: hostile('メンテナンス'), message: hostile('説明'), endsAt: hostile('終了'), affected: [hostile('影響')], cta: { label: hostile('案内'), url: SCRIPT_URL } } });
  await withBrowser(native, async (page, { context }) => {
    await context.addInitScript(...TRAP);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(`${env.site.origin}/`);
    const button = page.getByTestId('maintenance-screen').getByRole('button', { name: LABEL('案内') });
    await button.waitFor();
    await inPlace(page.getByRole('button', { name: '再読み込み' }), 'the reload button beside it', 50);
    await button.click();
    await holds(page, 'maintenance');
    assert.deepEqual(native.state.shellCalls.filter((c) => c.op === 'opener.open'), [], 'a script address is never opened');
    await shot(page, 'hostile-maintenance');
  });
});

// The model's assistance reply, hostile text in every field and fields of other types.
const ASSIST_REPLY = {
  answer: MARKDOWN,
  shortSummary: hostile('要点'),
  decisions: [hostile('決定'), { text: hostile('形違い') }, 7],
  todos: [{ task: hostile('作業'), owner: hostile('担当'), due: hostile('期限') }, { task: { t: 1 }, owner: 5 }, 'x'],
  followupQuestions: [hostile('質問'), ['入れ子']],
  openQuestions: [hostile('未決')],
  factCheck: {
    verdictLabel: { label: '形違い' }, targetText: 12_345, summary: hostile('検証'), reasons: [hostile('理由'), null, 3], safeReply: hostile('返答'),
    needsWebVerification: 'yes', suggestedQuestions: [hostile('確認'), { q: 1 }],
  },
};

test('overlay: an assistance reply with hostile text and fields of other types', async () => {
  await control(env.service, {
    reset: true,
    users: { mallory: { hasUsername: true, username: 'mallory' } },
    script: [{ method: 'POST', path: 're:^/sessions/[^/]+/ai/assist$', status: 200, body: ASSIST_REPLY }],
  });
  let native = null;
  native = await signedIn('mallory', {
    commands: {
      check_all_translation_models: () => [],
      sync_overlay_state: (a) => { void native.deliver('overlay-sync-state', a); return null; },
      get_capture_protected: () => false,
      focus_overlay_for_input: () => null,
      unfocus_overlay_input: () => null,
    },
  });
  await withBrowser(native, async (main, b) => {
    await b.context.addInitScript(...TRAP);
    const { overlay, errors } = await openOverlay(b.context);
    await main.goto(`${env.site.origin}/`);
    await overlay.getByTestId('overlay-app').waitFor({ state: 'attached' });
    const home = main.getByTestId('home');
    await home.getByRole('radio', { name: /会議/ }).click();
    await home.getByRole('button', { name: '録音を開始' }).click();
    await overlay.getByTestId('overlay-command-bar').waitFor();
    await native.deliver('stt-transcript', { type: 'final', text: hostile('発言'), source: 'ondevice' });

    await overlay.getByRole('button', { name: 'Assist' }).click();
    await overlay.getByRole('button', { name: '要約', exact: true }).click();
    const section = overlay.getByTestId('assist-section');
    await section.getByTestId('fact-check').getByText(LABEL('検証'), { exact: false }).waitFor();
    await section.getByText(LABEL('作業'), { exact: false }).waitFor();
    await section.getByRole('button', { name: LABEL('確認') }).waitFor();
    assert.equal(await section.getByText('形違い').count(), 0, 'a field of another type is left out');
    await holds(overlay, 'overlay assistance');
    assert.deepEqual(errors, []);
    await shot(overlay, 'hostile-overlay-assist');
  });
});

test('import: a YouTube check with a hostile title, track names and a script address as its thumbnail', async () => {
  await control(env.service, {
    reset: true,
    users: { mallory: { hasUsername: true, username: 'mallory' } },
    youtube: {
      evil1: {
        // No video id: no image of the video service stands in for the thumbnail.
        title: HUGE, thumbnailUrl: SCRIPT_URL, videoId: null,
        tracks: [{ languageCode: 'ja', language: hostile('日本語'), isGenerated: false, baseUrl: SCRIPT_URL }, { languageCode: '"><svg onload="window.__hostile(14)">', language: hostile('言語'), isGenerated: true, baseUrl: 'https://captions.invalid/x' }],
      },
    },
  });
  const native = await signedIn('mallory');
  await withBrowser(native, async (page, { context }) => {
    await start(page, context);
    await page.getByTestId('sidebar').getByRole('button', { name: /インポート/ }).click();
    const url = page.getByLabel('YouTube URL');
    await url.fill('https://www.youtube.com/watch?v=evil1');
    await url.press('Enter');
    const card = page.getByTestId('youtube-result');
    await card.waitFor();
    assert.ok((await page.getByLabel('セッションタイトル').inputValue()).startsWith('巨大 題名 <img'), 'the title as sent');
    assert.equal(await card.locator('img').count(), 0, 'a script address is no thumbnail');
    await inPlace(card, 'the result card', 800);
    await holds(page, 'import');
    await shot(page, 'hostile-import');
  });
});

test('updates: hostile release notes and version in the banner and the settings card', async () => {
  await control(env.service, { reset: true, users: { mallory: { hasUsername: true, username: 'mallory' } } });
  const native = await signedIn('mallory', { update: { version: `9.9.9 ${MARKUP}`, body: `${MARKDOWN}\n${hostile('改善')}`, handle: 3 } });
  await withBrowser(native, async (page, { context }) => {
    await start(page, context);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const banner = page.getByTestId('update-banner');
    await banner.getByText(LABEL('改善'), { exact: false }).first().waitFor();
    await inPlace(banner, 'update banner', 800);
    await holds(page, 'update banner');
    await shot(page, 'hostile-update-banner');
    await page.keyboard.press('Control+8');
    const card = page.getByTestId('settings-update');
    await card.scrollIntoViewIfNeeded();
    await card.getByRole('button').first().waitFor();
    await holds(page, 'settings update card');
  });
});
