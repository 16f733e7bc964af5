// Browser tests of the built page. Usage: node tests/browser/run.mjs [--screenshots DIR]
import path from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import { backendLog, buildPage, control, createNative, ensureDir, openBrowser, repoDir, servePage, startService } from './harness.mjs';

const argi = process.argv.indexOf('--screenshots');
const shotDir = ensureDir(
  argi > 0 ? path.resolve(process.argv[argi + 1]) : process.env.TESSARAN_WEB_SCREENSHOTS || path.join(repoDir, 'build-web', 'screenshots'),
);

/** Waits until `check` holds (the fake native side hears the page asynchronously). */
async function eventually(check, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let service;
let site;

async function withBrowser(native, fn, opts) {
  const b = await openBrowser(native, [site.origin], opts);
  try {
    await fn(b.page, b);
    assert.deepEqual(b.foreign, [], 'requests to other origins');
    assert.deepEqual(b.problems, [], 'security-policy violations or page errors');
  } finally {
    await b.close();
  }
}

async function signedIn(uid, opts = {}) {
  const native = createNative(service, opts);
  await native.signIn(uid);
  return native;
}

test('start path: signed out, sign-in, onboarding, shell (light and dark)', async () => {
  await control(service, { users: { alice: { consentRequired: true } } });
  const native = createNative(service, { uid: 'alice' });
  await withBrowser(native, async (page) => {
    await page.goto(`${site.origin}/`);
    await page.waitForURL('**/login');
    await page.getByRole('button', { name: 'Googleでログイン' }).waitFor();
    await page.getByText('会議を録音し、AIで要約').waitFor();
    await page.getByRole('heading', { name: 'Tessaran' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(shotDir, 'sign-in.png') });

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

    const log = await backendLog(service);
    assert.equal(log.accounts.alice.username, 'alice_01');
    assert.equal(log.accounts.alice.consents.termsVersion, '2025-01-01');
    assert.ok(log.requests.some((r) => r.method === 'POST' && r.path === '/presence/heartbeat' && r.uid === 'alice'));
    assert.ok(native.state.calls.some((c) => c.cmd === 'load_sherpa_model'));

    const sidebar = page.getByTestId('sidebar');
    await sidebar.getByRole('button', { name: /AI.*⌘3/ }).waitFor();
    await page.keyboard.press('Control+3');
    await page.getByRole('heading', { name: 'AI' }).waitFor();
    await page.keyboard.press('Control+1');
    await page.getByRole('heading', { name: 'ホーム' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-ui-revamp')), 'true');
    await page.screenshot({ path: path.join(shotDir, 'shell-light.png') });

    await page.evaluate(() => localStorage.setItem('tessaran-theme', 'dark'));
    await page.reload();
    await page.getByTestId('app-shell').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.screenshot({ path: path.join(shotDir, 'shell-dark.png') });
  });
});

test('menu and tray events drive the shell', async () => {
  await control(service, { users: { dave: { hasUsername: true, username: 'dave' } } });
  const native = await signedIn('dave');
  await withBrowser(native, async (page) => {
    await page.goto(`${site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await page.waitForFunction(() => window.__tessaranListeners('menu-event') > 0 && window.__tessaranListeners('audio-upload-failed') > 0);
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
    const created = (await backendLog(service)).sessions.find((x) => x.id === start.args.sessionId);
    assert.match(created.title, /^会議 \d{1,2}\/\d{1,2} \d{2}:\d{2}$/);
    assert.equal(created.mode, 'meeting');
    assert.equal(await page.getByTestId('detail-pane').count(), 0, 'no detail pane beside TODO');
    await native.deliver('menu-event', 'nav_home');
    await page.getByTestId('detail-pane').waitFor();
    await native.deliver('menu-event', 'toggle_recording');
    await eventually(() => native.state.emitted.length > 0, 'the stop request');
    assert.deepEqual(native.state.emitted, [{ event: 'overlay-control', payload: { action: 'stop' } }]);
  });
});

test('theme: system preference without a stored mode, a stored mode wins', async () => {
  const native = createNative(service);
  await withBrowser(native, async (page) => {
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    await page.goto(`${site.origin}/login`);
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

test('overlay role from "?view=overlay#overlay" and from the window label', async () => {
  const native = await signedIn('olive');
  await withBrowser(native, async (page, b) => {
    await b.context.addInitScript(() => localStorage.setItem('tessaran-theme', 'light'));
    for (const [url, label] of [['/index.html?view=overlay#overlay', undefined], ['/index.html', 'overlay']]) {
      if (label) await b.context.addInitScript(() => { window.__tessaranLabel = 'overlay'; });
      await page.goto(`${site.origin}${url}`);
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

test('maintenance screen on and off', async () => {
  await control(service, {
    users: { bob: { hasUsername: true, username: 'bob' } },
    status: {
      mode: 'maintenance', maintenanceTitle: '定期メンテナンス', maintenanceMessage: 'ただいまサーバーを更新しています。',
      etaMinutes: 90, affected: ['summary', 'sync', 'newFeature'], cta: { label: '詳細を見る', url: 'https://status.example.test/' },
    },
  });
  const native = await signedIn('bob');
  await withBrowser(native, async (page) => {
    await page.goto(`${site.origin}/`);
    const screen = page.getByTestId('maintenance-screen');
    await screen.getByRole('heading', { name: '定期メンテナンス' }).waitFor();
    for (const text of ['1時間30分', '復旧予定時刻', '影響を受ける機能', '要約生成', '同期', 'newFeature']) await screen.getByText(text, { exact: true }).waitFor();
    await page.screenshot({ path: path.join(shotDir, 'maintenance.png') });

    await screen.getByRole('button', { name: '詳細を見る' }).click();
    const opened = () => native.state.shellCalls.filter((c) => c.op === 'opener.open');
    await eventually(() => opened().length > 0, 'the opener');
    assert.deepEqual(native.state.shellCalls.filter((c) => c.op === 'opener.open').map((c) => c.args.url), ['https://status.example.test/']);

    await control(service, { status: { mode: 'maintenance', cta: { label: '開く', url: 'file:///etc/passwd' } } });
    await screen.getByRole('button', { name: '再読み込み' }).click();
    await screen.getByRole('heading', { name: 'メンテナンス中' }).waitFor();
    await screen.getByRole('button', { name: '開く' }).click();
    await page.waitForTimeout(300);
    assert.equal(native.state.shellCalls.filter((c) => c.op === 'opener.open').length, 1, 'a non-http address is not opened');

    await control(service, { status: { mode: 'normal' } });
    await screen.getByRole('button', { name: '再読み込み' }).click();
    await screen.waitFor({ state: 'detached' });
    await page.getByTestId('app-shell').waitFor();
  });
});

test('forced update at a higher minimum version offers the update itself', async () => {
  await control(service, { users: { carol: { hasUsername: true, username: 'carol' } }, config: { minDesktopVersion: '1.4' } });
  const native = await signedIn('carol', { version: '1.3.5', update: { version: '1.4.0', body: 'notes', handle: 7 } });
  await withBrowser(native, async (page) => {
    await page.goto(`${site.origin}/`);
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

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-web-dist-'));
  const dist = path.join(work, 'dist');
  buildPage(dist);
  service = await startService();
  site = await servePage(dist, service.port);
  let passed = 0;
  let failed = 0;
  try {
    for (const t of tests) {
      await fetch(`${service.origin}/__control/reset`, { method: 'POST' });
      try {
        await t.fn();
        passed++;
        console.log(`ok - ${t.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${t.name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
      }
    }
  } finally {
    site.server.close();
    service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots: ${shotDir}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

await main();
