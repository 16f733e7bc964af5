// The accessibility scan of every screen: axe-core finds no critical or serious fault
// (the colour contrast of the design palette left out, see axe.mjs), and the window has
// one main, one banner and one h1; keyboard reach of the skip link and the recent-session
// cards.
import assert from 'node:assert/strict';
import { consentSummaries, control, createNative, env, openFromLibrary, png, shot, signedIn, test, withBrowser } from './harness.mjs';
import { axeFindings } from './axe.mjs';

const NOW = new Date().toISOString();
const turn = (i, startMs, text) => ({ id: `t${i}`, stableKey: `k${i}`, speakerLabel: i % 2 ? '佐藤' : '田中', startMs, endMs: startMs + 9000, text });
const TURNS = [turn(1, 0, '今日は予算について話します。'), turn(2, 12_000, '前年比で一割増を提案します。'), turn(3, 30_000, 'では予算案を確定とします。')];
const QUIZ = ['## Q1', '予算は前年比でどうなりましたか？', '- A. 一割増', '- B. 据え置き', '**Answer**: A', '**Explanation**: 一割増で確定しました。'].join('\n');
const SESSION = {
  owner: 'ami', id: 's-a11y', title: '週次定例 - 予算', mode: 'meeting', createdAt: NOW, endedAt: NOW, tags: ['予算'], audioSeconds: 60,
  turns: TURNS, transcript: TURNS.map((t) => t.text).join('\n'),
  artifacts: {
    summary_v2: {
      status: 'ready',
      summary: {
        overview: '予算案を前年比一割増で確定した。',
        items: [
          { id: 'd1', category: 'decision', text: '予算案を確定する', anchorMs: 30_000, support: 'full', confidence: 0.9 },
          { id: 't1', category: 'todo', text: '議事録を共有する', anchorMs: 12_000, owner: '田中', dueDate: '金曜' },
        ],
        quality: { avgConfidence: 0.82 },
      },
    },
    quiz: { status: 'completed', result: { markdown: QUIZ } },
  },
};

// Each screen: how to bring it up from the one before on a signed-in page, and the
// locator it is ready by.
const SCREENS = [
  ['home', async (p) => { await p.goto(`${env.site.origin}/`); return p.getByTestId('home').locator('[data-session-id="s-a11y"]'); }],
  ['home: session open', async (p) => { await p.getByTestId('home').locator('[data-session-id="s-a11y"]').click(); return paneTitle(p); }],
  ['library', async (p) => { await p.keyboard.press('Escape'); await p.keyboard.press('Control+2'); return p.getByTestId('library-wide').locator('[data-session-id="s-a11y"]'); }],
  ['library: selecting', async (p) => { await p.getByRole('button', { name: '選択', exact: true }).click(); return p.getByText('0件選択中'); }],
  ['detail: summary', async (p) => (await openFromLibrary(p, 's-a11y', '週次定例 - 予算')).getByRole('tabpanel')],
  ['detail: transcript', async (p) => { await p.getByRole('tab', { name: '文字起こし' }).click(); return p.getByTestId('turn-list'); }],
  ['detail: memo', async (p) => { await p.getByRole('tab', { name: 'メモ' }).click(); return p.getByRole('textbox', { name: 'メモ' }); }],
  ['detail: test', async (p) => { await p.getByRole('tab', { name: 'テスト' }).click(); return p.getByTestId('test-tab'); }],
  ['detail: other menu', async (p) => { await p.getByRole('button', { name: 'その他' }).click(); return p.getByRole('menu', { name: 'その他' }); }],
  ['detail: share menu', async (p) => { await p.getByRole('menuitem', { name: '共有' }).click(); return p.getByTestId('share-popover'); }],
  ['detail: folder menu', async (p) => {
    await p.keyboard.press('Escape');
    await p.getByTestId('detail-pane').getByTestId('folder-chip').click();
    return p.getByRole('menu', { name: 'フォルダに移動' });
  }],
  ['calendar', async (p) => {
    await p.keyboard.press('Escape');
    await p.getByRole('button', { name: '閉じる' }).click();
    await p.keyboard.press('Control+4');
    return p.getByTestId('calendar').getByRole('button', { name: /週次定例 - 予算/ });
  }],
  ['calendar: session open', async (p) => { await p.getByTestId('calendar').getByRole('button', { name: /週次定例 - 予算/ }).click(); return paneTitle(p); }],
  ['calendar: search results', async (p) => {
    await p.getByRole('button', { name: '閉じる' }).click();
    await p.getByTestId('calendar').getByRole('textbox', { name: 'セッションを検索' }).fill('予算');
    await p.getByRole('button', { name: '検索', exact: true }).click();
    return p.getByRole('region', { name: '検索結果' }).getByRole('button', { name: /週次定例 - 予算/ });
  }],
  ['ai', async (p) => { await p.keyboard.press('Control+3'); return p.getByRole('textbox', { name: '質問' }); }],
  ['ai: answer', async (p) => {
    await p.getByRole('textbox', { name: '質問' }).fill('予算は？');
    await p.keyboard.press('Enter');
    await p.getByRole('heading', { name: '「予算は？」について' }).waitFor();
    return p.getByRole('log', { name: '会話' }).and(p.locator('[aria-busy="false"]'));
  }],
  ['todo', async (p) => { await p.keyboard.press('Control+6'); return p.getByTestId('todo-page'); }],
  ['insights', async (p) => { await p.keyboard.press('Control+5'); return p.getByTestId('insights').getByText('今月のセッション'); }],
  ['import', async (p) => { await p.keyboard.press('Control+7'); return p.getByRole('heading', { name: 'インポート' }); }],
  ['settings', async (p) => { await p.keyboard.press('Control+8'); return p.getByRole('heading', { name: '設定' }); }],
  ['feature guide', async (p) => { await p.getByRole('button', { name: '機能ガイド' }).click(); return p.getByRole('dialog'); }],
  ['search palette', async (p) => { await p.keyboard.press('Escape'); await p.getByRole('button', { name: /検索/ }).first().click(); return p.getByRole('dialog'); }],
  ['interview mode', async (p) => { await p.keyboard.press('Escape'); await p.getByRole('button', { name: '面接' }).click(); return p.getByRole('heading', { level: 1 }); }],
];

const paneTitle = (p) => p.getByTestId('detail-pane').getByRole('heading', { level: 1, name: '週次定例 - 予算' });

async function scan(page, name, ready, found) {
  await ready.first().waitFor();
  // Transitions come to rest before the scan.
  await page.waitForTimeout(150);
  const findings = await axeFindings(page);
  for (const f of findings) found.push(`${name}: ${f.id} (${f.impact}) ${f.help}\n    ${f.targets.join('\n    ')}`);
  await shot(page, `a11y-${name.replace(/[^a-z]+/g, '-')}`);
}

const ONE_OF_EACH = { main: 1, banner: 1, h1: 1, paneInMain: true };

/** The window's landmarks and headings: one main (holding an open session), one banner, one h1. */
async function structure(page) {
  const pane = page.getByTestId('detail-pane');
  return {
    main: await page.getByRole('main').count(),
    banner: await page.getByRole('banner').count(),
    h1: await page.getByRole('heading', { level: 1 }).count(),
    paneInMain: (await pane.count()) === 0 || (await page.getByRole('main').getByTestId('detail-pane').count()) === 1,
  };
}

for (const theme of ['light', 'dark']) {
  test(`axe finds no critical or serious fault on any screen of the signed-in window in the ${theme} theme; one main, one banner, one h1`, async () => {
    await control(env.service, { users: { ami: { hasUsername: true, username: 'ami' } }, seed: { sessions: [SESSION] } });
    const native = await signedIn('ami');
    const found = [];
    const shapes = [];
    await withBrowser(native, async (page, { context }) => {
      await consentSummaries(context, 'ami', ['s-a11y']);
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.emulateMedia({ colorScheme: theme });
      await scanEach(page, theme === 'light' ? SCREENS : SCREENS.map(([name, open]) => [`dark ${name}`, open]), found, shapes);
    });
    assert.deepEqual(found, []);
    assert.deepEqual(shapes, []);
  });
}

/** Brings up each of `screens` in turn and scans it, noting its findings and a structure other than one of each. */
async function scanEach(page, screens, found, shapes) {
  for (const [name, open] of screens) {
    await scan(page, name, await open(page), found);
    const shape = await structure(page);
    if (JSON.stringify(shape) !== JSON.stringify(ONE_OF_EACH)) shapes.push(`${name}: ${JSON.stringify(shape)}`);
  }
}

// The dialogs and a recording, each from the one before.
const more = (p, item) => async () => {
  await p.getByTestId('detail-pane').getByRole('button', { name: 'その他' }).click();
  await p.getByRole('menuitem', { name: item }).click();
};
const DIALOG_SCREENS = [
  ['home: recording', async (p) => {
    await p.goto(`${env.site.origin}/`);
    await p.getByTestId('home').getByTestId('record-button').click();
    await p.getByRole('button', { name: '録音を停止' }).waitFor();
    return p.getByRole('log').getByText('予算案を確定します。');
  }],
  ['save dialog', async (p) => { await p.getByRole('button', { name: '録音を停止' }).click(); return p.getByRole('dialog', { name: '保存先フォルダを選択してください' }).getByRole('radio', { name: /研究室ゼミ/ }); }],
  ['save dialog: new folder', async (p) => { await p.getByRole('tab', { name: '新規作成' }).click(); return p.getByRole('dialog').getByRole('textbox'); }],
  ['export dialog', async (p) => {
    await p.getByRole('tab', { name: '既存フォルダ' }).click();
    await p.getByRole('button', { name: '保存して続ける' }).click();
    await p.getByRole('dialog').waitFor({ state: 'detached' });
    await more(p, 'エクスポート')();
    return p.getByTestId('export-dialog');
  }],
  ['delete question', async (p) => { await p.keyboard.press('Escape'); await more(p, '削除')(); return p.getByTestId('confirm-dialog'); }],
  ['enlarged image', async (p) => {
    await p.keyboard.press('Escape');
    const pane = p.getByTestId('detail-pane');
    await pane.getByRole('tab', { name: 'メモ' }).click();
    await pane.getByTestId('memo-image-input').setInputFiles({ name: 'board.png', mimeType: 'image/png', buffer: png(320, 200, [40, 110, 200], [250, 220, 120]) });
    await pane.getByRole('button', { name: '画像を拡大表示' }).click();
    return p.getByTestId('memo-lightbox');
  }],
  ['ai: session picker', async (p) => {
    await p.keyboard.press('Escape');
    await p.keyboard.press('Control+3');
    await p.getByRole('button', { name: '変更' }).click();
    return p.getByTestId('session-picker');
  }],
];

test('axe finds no critical or serious fault in a recording, the save, export and delete dialogs, the enlarged image and the session picker', async () => {
  await control(env.service, {
    users: { ami: { hasUsername: true, username: 'ami' } },
    seed: { sessions: [SESSION], folders: [{ owner: 'ami', id: 'f-lab', name: '研究室ゼミ', updatedAt: '2025-04-01T00:00:00Z' }] },
  });
  const native = await signedIn('ami', {
    commands: {
      check_all_translation_models: () => [],
      stop_recording: () => ({ micPath: '/rec/a_mic.wav', systemPath: null, mixedPath: null }),
      cache_audio: () => '/cache/a.wav',
      start_background_upload: () => null,
    },
  });
  const found = [];
  const shapes = [];
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const [first, ...rest] = DIALOG_SCREENS;
    const ready = await first[1](page);
    await native.deliver('stt-transcript', { type: 'final', text: '予算案を確定します。', source: 'ondevice' });
    await scanEach(page, [[first[0], () => ready], ...rest], found, shapes);
  });
  assert.deepEqual(found, []);
  assert.deepEqual(shapes, []);
});

test('the skip link is the first Tab stop and takes the keyboard past the top bar and the sidebar; a recent session opens by keyboard', async () => {
  await control(env.service, { users: { ami: { hasUsername: true, username: 'ami' } }, seed: { sessions: [SESSION] } });
  const native = await signedIn('ami');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const card = page.getByTestId('home').locator('[data-session-id="s-a11y"]');
    await card.waitFor();
    await page.keyboard.press('Tab');
    const skip = page.getByRole('link', { name: 'メインコンテンツへスキップ' });
    assert.ok(await skip.evaluate((el) => el === document.activeElement));
    await shot(page, 'a11y-skip-link');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'MAIN');
    // The landmark focused from script draws no ring; the controls reached by Tab do.
    const shadow = (el) => getComputedStyle(el).boxShadow;
    const TEAL = 'rgb(62, 199, 183)';
    assert.ok(!(await page.locator('main').evaluate(shadow)).includes(TEAL), 'no focus ring around the main content');
    // From there Tab goes on inside the main content, up to the card.
    for (let i = 0; i < 40 && !(await card.evaluate((el) => el === document.activeElement)); i++) {
      await page.keyboard.press('Tab');
      assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest('main'))), 'the focus stays in the main content');
    }
    assert.ok((await card.evaluate(shadow)).includes(TEAL), 'the focused card shows its ring');
    await shot(page, 'a11y-card-focus');
    await page.keyboard.press('Enter');
    await paneTitle(page).waitFor();
  });
});

/** The contrast axe measures for the text of `locator` (its colour over what lies behind it). */
const contrastOf = (locator) => locator.evaluate(async (el) => {
  const r = await window.axe.run(el, { runOnly: ['color-contrast'], resultTypes: ['passes', 'violations'] });
  const node = [...r.passes, ...r.violations].flatMap((v) => v.nodes)[0];
  return node?.any[0]?.data?.contrastRatio ?? null;
});

// The service's statuses as the banner shows them (each with a recovery line and a
// button), and the screens whose reads fail (the stand-in answers 500).
const STATUSES = ['notice', 'degraded', 'maintenance'].map((mode) => ({
  mode, title: 'サービス状況のお知らせ', message: '一部の機能が遅くなっています。', etaMinutes: 30, cta: { label: '詳細', url: 'https://status.example.test/' },
}));
const FAILED = [
  ['home', 'GET', '/sessions', async (p) => { await p.goto(`${env.site.origin}/`); return p.getByTestId('home').getByRole('alert'); }],
  ['library', 'GET', '/sessions', async (p) => { await p.keyboard.press('Control+2'); return p.getByTestId('library-wide').getByRole('alert'); }],
  ['calendar', 'GET', '/sessions', async (p) => { await p.keyboard.press('Control+4'); return p.getByTestId('calendar').getByRole('alert'); }],
  ['insights', 'GET', '/sessions', async (p) => { await p.keyboard.press('Control+5'); return p.getByTestId('insights').getByRole('alert'); }],
  ['todo', 'GET', '/todos', async (p) => { await p.keyboard.press('Control+6'); return p.getByTestId('todo-page').getByRole('alert'); }],
];

for (const theme of ['light', 'dark']) {
  test(`axe finds no critical or serious fault on the status banners and the failed reads in the ${theme} theme; the recovery line reads at 4.5:1`, async () => {
    await control(env.service, { users: { ami: { hasUsername: true, username: 'ami' } }, seed: { sessions: [SESSION] } });
    const native = await signedIn('ami');
    const found = [];
    const faint = [];
    await withBrowser(native, async (page) => {
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.emulateMedia({ colorScheme: theme });
      for (const status of STATUSES) {
        await control(env.service, { status });
        await page.goto(`${env.site.origin}/`);
        const banner = page.locator(`[data-testid="service-banner"][data-mode="${status.mode}"]`);
        await scan(page, `${theme} banner ${status.mode}`, status.mode === 'maintenance' ? page.getByTestId('maintenance-screen') : banner, found);
        if (status.mode === 'maintenance') continue;
        const ratio = await contrastOf(banner.getByText('約30分後に復旧予定'));
        if (!(ratio >= 4.5)) faint.push(`${status.mode}: ${ratio}`);
      }
      await control(env.service, { status: { mode: 'normal' } });
      for (const [name, method, path, open] of FAILED) {
        await control(env.service, { clearScripts: true, script: [{ method, path, status: 500, body: { error: 'internal error' } }] });
        await scan(page, `${theme} failed read ${name}`, (await open(page)).getByRole('button', { name: '再試行' }), found);
      }
    });
    assert.deepEqual(found, []);
    assert.deepEqual(faint, []);
  });
}

test('axe finds no critical or serious fault on the sign-in, onboarding, status screens and the overlay', async () => {
  const found = [];
  await control(env.service, { users: { una: { consentRequired: true } } });
  const signedOut = createNative(env.service, { uid: 'una' });
  await withBrowser(signedOut, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await scan(page, 'sign-in', page.getByRole('button', { name: 'Googleでログイン' }), found);
    await page.getByRole('button', { name: 'Googleでログイン' }).click();
    await scan(page, 'onboarding', page.getByText('ステップ 1 / 2'), found);
  });

  await control(env.service, { users: { uno: { hasUsername: true, username: 'uno' } }, status: { mode: 'maintenance', maintenanceTitle: '定期メンテナンス', affected: ['summary'] } });
  await withBrowser(await signedIn('uno'), async (page) => {
    await page.goto(`${env.site.origin}/`);
    await scan(page, 'maintenance', page.getByTestId('maintenance-screen'), found);
  });

  await control(env.service, { status: { mode: 'normal' }, config: { minDesktopVersion: '9.0' } });
  await withBrowser(await signedIn('uno'), async (page) => {
    await page.goto(`${env.site.origin}/`);
    await scan(page, 'forced update', page.getByTestId('forced-update-screen'), found);
  });

  await control(env.service, { config: { minDesktopVersion: '0.1' } });
  await withBrowser(await signedIn('uno'), async (page) => {
    await page.goto(`${env.site.origin}/index.html?view=overlay#overlay`);
    await scan(page, 'overlay', page.getByTestId('overlay-app'), found);
  });
  assert.deepEqual(found, []);
});

