// The start path, the shell's menus and keys, the theme, and the service-status screens.
import assert from 'node:assert/strict';
import { backendLog, control, createNative, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

test('start path: signed out, sign-in, onboarding, shell (light and dark)', async () => {
  await control(env.service, { users: { alice: { consentRequired: true } } });
  const native = createNative(env.service, { uid: 'alice' });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.waitForURL('**/login');
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();
    await page.getByText('会議を録音し、AIで要約').waitFor();
    await page.getByRole('heading', { name: 'Tessaran' }).waitFor();
    await shot(page, 'sign-in');

    await page.getByRole('button', { name: 'Googleでログイン' }).click();
    await page.getByText('ステップ 1 / 2').waitFor();
    await page.getByRole('heading', { name: '利用規約への同意' }).waitFor();
    await page.getByRole('button', { name: '同意して続ける' }).click();
    await page.getByText('ステップ 2 / 2').waitFor();
    const field = page.getByPlaceholder('username');
    await field.fill('Alice-01!');
    assert.equal(await field.inputValue(), 'alice01');
    await field.fill('ab');
    assert.equal(await page.getByRole('button', { name: '登録する' }).isDisabled(), true);
    await field.fill('alice_01');
    await page.getByRole('button', { name: '登録する' }).click();
    await page.getByTestId('app-shell').waitFor();
    assert.equal(new URL(page.url()).pathname, '/');

    const log = await backendLog(env.service);
    assert.equal(log.accounts.alice.username, 'alice_01');
    assert.equal(log.accounts.alice.consents.termsVersion, '2025-01-01');
    // The shell's start-up work runs after its first paint.
    await eventually(async () => (await backendLog(env.service)).requests.some((r) => r.method === 'POST' && r.path === '/presence/heartbeat' && r.uid === 'alice'), 'the first heartbeat');
    await eventually(() => native.state.calls.some((c) => c.cmd === 'load_sherpa_model'), 'the speech model load');

    const sidebar = page.getByTestId('sidebar');
    await sidebar.getByRole('button', { name: /AI.*Ctrl\+3/ }).waitFor();
    await page.keyboard.press('Control+3');
    await page.getByRole('heading', { name: 'AI' }).waitFor();
    await page.keyboard.press('Control+1');
    await page.getByTestId('home').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-ui-revamp')), 'true');
    await shot(page, 'shell-light');

    await page.evaluate(() => localStorage.setItem('tessaran-theme', 'dark'));
    await page.reload();
    await page.getByTestId('app-shell').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    // The chosen items stay dark tints with readable text (not light blocks).
    for (const [what, item] of [
      ['the active sidebar item', page.getByTestId('sidebar').locator('[aria-current="page"]')],
      ['the chosen mode', page.getByRole('radio', { checked: true }).first()],
    ]) {
      const { background, ratio } = await item.evaluate(contrastOnScreen);
      assert.ok(background < 0.1 && ratio >= 4.5, `${what}: background luminance ${background}, contrast ${ratio}`);
    }
    await shot(page, 'shell-dark');
  });
});

// The text colour of an element against what lies behind it: its own and its
// ancestors' background colours laid over the page's ground (gradients left out).
function contrastOnScreen(el) {
  const rgba = (c) => {
    const [r, g, b, a = 1] = c.match(/[\d.]+/g).map(Number);
    return [r, g, b, a];
  };
  const over = ([r, g, b, a], under) => [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = rgba(getComputedStyle(e).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] === 1) break;
  }
  // Under them all, the page's ground colour (the screen's gradient lies over it).
  const ground = getComputedStyle(document.documentElement).getPropertyValue('--color-bg-primary').trim().match(/[0-9a-f]{2}/gi).map((h) => parseInt(h, 16));
  const bg = layers.reverse().reduce((under, layer) => over(layer, under), ground);
  const text = over(rgba(getComputedStyle(el).color), bg);
  const luminance = (rgb) => rgb.map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4).reduce((n, v, i) => n + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [luminance(text), luminance(bg)].sort((a, b) => b - a);
  return { background: luminance(bg), ratio: (hi + 0.05) / (lo + 0.05) };
}

test('menu and tray events drive the shell', async () => {
  await control(env.service, { users: { dave: { hasUsername: true, username: 'dave' } } });
  const native = await signedIn('dave');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.waitForFunction(() => window.__tessaranListeners('menu-event') > 0 && window.__tessaranListeners('audio-upload-failed') > 0);
    // The menu's recording starts what the home screen's record button would: 会議 chosen there.
    await page.getByTestId('home').getByRole('radio', { name: /会議/ }).click();
    await native.deliver('menu-event', 'nav_todo');
    await page.getByRole('heading', { name: 'TODO' }).waitFor();
    await native.deliver('menu-event', 'help_shortcuts');
    const guide = page.getByRole('dialog', { name: '機能ガイド' });
    await guide.getByRole('heading', { name: '録音', exact: true }).waitFor();
    await guide.getByRole('button', { name: 'ショートカット' }).click();
    await guide.getByText('サイドバーナビゲーション').waitFor();
    await page.keyboard.press('Escape');
    await guide.waitFor({ state: 'detached' });

    await native.deliver('audio-upload-failed', { error: 'x' });
    await page.getByText('音声アップロード失敗').waitFor();
    await native.deliver('audio-upload-complete', { sessionId: 'done-1' });
    await page.getByText('音声をアップロードしました').waitFor();
    await page.getByRole('button', { name: 'すべて閉じる' }).click();
    await page.getByText('音声アップロード失敗').waitFor({ state: 'detached' });

    await native.deliver('menu-event', 'toggle_recording');
    await page.getByTestId('recording-badge').waitFor();
    const start = native.state.calls.find((c) => c.cmd === 'start_recording');
    assert.equal(start.args.captureSystem, true);
    assert.equal(start.args.mode, 'ondevice');
    const created = (await backendLog(env.service)).sessions.find((x) => x.id === start.args.sessionId);
    assert.match(created.title, /^会議 \d{1,2}\/\d{1,2} \d{2}:\d{2}$/);
    assert.equal(created.mode, 'meeting');
    assert.equal(await page.getByTestId('detail-pane').count(), 0, 'no detail pane beside TODO');
    // The recording's session opens beside the library; home keeps its width while it runs.
    await native.deliver('menu-event', 'nav_sessions');
    await page.getByTestId('detail-pane').waitFor();
    await native.deliver('menu-event', 'nav_home');
    await page.getByTestId('home').getByRole('button', { name: '録音を停止' }).waitFor();
    assert.equal(await page.getByTestId('detail-pane').count(), 0, 'no detail pane beside home while its recording runs');
    await native.deliver('menu-event', 'toggle_recording');
    const controls = () => native.state.emitted.filter((e) => e.event === 'overlay-control');
    await eventually(() => controls().length > 0, 'the stop request');
    assert.deepEqual(controls(), [{ event: 'overlay-control', payload: { action: 'stop' } }]);
  });
});

test('theme: system preference without a stored mode, a stored mode wins', async () => {
  const native = createNative(env.service);
  await withBrowser(native, async (page) => {
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    await page.goto(`${env.site.origin}/login`);
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();
    assert.equal(await dark(), true, 'dark system, nothing stored');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.evaluate(() => localStorage.setItem('tessaran-theme', 'light'));
    await page.reload();
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();
    assert.equal(await dark(), false, 'light stored under a dark system');
  }, { colorScheme: 'dark' });
});

test('design tokens: type sizes and every token of the theme are in the stylesheet', async () => {
  await withBrowser(createNative(env.service), async (page) => {
    await page.goto(`${env.site.origin}/login`);
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();
    const tokens = {
      '--text-xs': '11px', '--text-xs-lh': '16px', '--text-sm': '13px', '--text-sm-lh': '20px',
      '--text-base': '14px', '--text-base-lh': '22px', '--text-lg': '16px', '--text-lg-lh': '24px',
      '--text-xl': '20px', '--text-xl-lh': '28px', '--text-2xl': '24px', '--text-2xl-lh': '32px',
      '--text-display': '48px', '--text-display-lh': '56px',
      '--radius-xs': '6px', '--radius-sm': '10px', '--radius-md': '12px', '--radius-lg': '14px', '--radius-xl': '18px',
      '--radius-2xl': '24px', '--radius-pill': '999px', '--radius-ds-2xl': '24px',
      '--space-1': '4px', '--space-12': '48px', '--text-ds-xs': '11px',
    };
    const found = await page.evaluate(
      (names) => Object.fromEntries(names.map((n) => [n, getComputedStyle(document.documentElement).getPropertyValue(n).trim()])),
      Object.keys(tokens),
    );
    assert.deepEqual(found, tokens);
    const shadow = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--shadow-ds-lg').trim());
    assert.notEqual(shadow, '');
  });
});

test('maintenance screen on and off', async () => {
  await control(env.service, {
    users: { bob: { hasUsername: true, username: 'bob' } },
    status: {
      mode: 'maintenance', maintenanceTitle: '定期メンテナンス', maintenanceMessage: 'ただいまサーバーを更新しています。',
      etaMinutes: 90, affected: ['summary', 'sync', 'newFeature'], cta: { label: '詳細を見る', url: 'https://status.example.test/' },
    },
  });
  const native = await signedIn('bob');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const screen = page.getByTestId('maintenance-screen');
    await screen.getByRole('heading', { name: '定期メンテナンス' }).waitFor();
    for (const text of ['1時間30分', '復旧予定時刻', '影響を受ける機能', '要約生成', '同期', 'newFeature']) await screen.getByText(text, { exact: true }).waitFor();
    await shot(page, 'maintenance');

    await screen.getByRole('button', { name: '詳細を見る' }).click();
    const opened = () => native.state.shellCalls.filter((c) => c.op === 'opener.open');
    await eventually(() => opened().length > 0, 'the opener');
    assert.deepEqual(native.state.shellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.url), ['https://status.example.test/']);

    await control(env.service, { status: { mode: 'maintenance', cta: { label: '開く', url: 'file:///etc/passwd' } } });
    await screen.getByRole('button', { name: '再読み込み' }).click();
    await screen.getByRole('heading', { name: 'メンテナンス中' }).waitFor();
    await screen.getByRole('button', { name: '開く' }).click();
    await page.waitForTimeout(300);
    assert.equal(native.state.shellCalls.filter((c) => c.op === 'opener.open').length, 1, 'a non-http address is not opened');

    await control(env.service, { status: { mode: 'normal' } });
    await screen.getByRole('button', { name: '再読み込み' }).click();
    await screen.waitFor({ state: 'detached' });
    await page.getByTestId('app-shell').waitFor();
  });
});

test('forced update at a higher minimum version offers the update itself', async () => {
  await control(env.service, { users: { carol: { hasUsername: true, username: 'carol' } }, config: { minDesktopVersion: '1.4' } });
  const native = await signedIn('carol', { version: '1.3.5', update: { version: '1.4.0', body: 'notes', handle: 7 } });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    const screen = page.getByTestId('forced-update-screen');
    await screen.getByRole('heading', { name: 'アップデートが必要です' }).waitFor();
    await screen.getByText('このバージョンのアプリは利用できなくなりました。最新バージョンに更新してください。').waitFor();
    await screen.getByRole('button', { name: '設定画面で更新' }).waitFor();
    await screen.getByRole('button', { name: '今すぐ更新' }).click();
    await screen.getByText('再起動します...').waitFor();
    await eventually(() => native.state.relaunched, 'the restart');
    const install = native.state.shellCalls.find((c) => c.op === 'updater.downloadAndInstall');
    assert.equal(install?.args.handle, 7);
  });
});
