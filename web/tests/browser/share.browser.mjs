// Sharing and exporting a session against the stand-in: the owner's share menu makes the
// public link after finalising the session; the export dialog asks the stand-in for a
// document and hands its signed URL to the native download, which fetches it.
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';

const TITLE = 'Q3 計画: 予算/人員?';
const SESSION = {
  owner: 'erin', id: 's-share', title: TITLE, mode: 'meeting', status: 'recording', createdAt: new Date().toISOString(),
  transcript: '佐藤: 予算は前年比一割増で確定します。',
  artifacts: {
    summary: {
      status: 'ready',
      result: {
        markdown: '## 要約\n来期予算を確定した。',
        json: {
          bottomLine: '来期の予算を前年比一割増で確定し、採用は二名で進める。',
          decisions: ['予算案を前年比一割増で確定', '採用は二名', '開始は四月', '広告費は据え置き'],
          todos: [{ text: '議事録を金曜までに共有' }],
        },
      },
    },
  },
};
const requests = async (method, path) => (await backendLog(env.service)).requests.filter((r) => r.method === method && r.path === path);

const choose = async (page, pane, item) => {
  await pane.getByRole('button', { name: 'その他' }).click();
  await page.getByRole('menuitem', { name: item }).click();
};

test('the owner shares a session: finalised, its link made and put in the message', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [SESSION] } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page, { context }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.site.origin });
    await page.setViewportSize({ width: 1280, height: 800 });
    const pane = await openFromLibrary(page, 's-share', TITLE);
    await choose(page, pane, '共有');
    const menu = page.getByTestId('share-popover');
    const link = menu.getByRole('menuitem', { name: /^リンクをコピー/ });
    await eventually(() => link.isEnabled(), 'the link to be made');
    assert.equal((await requests('POST', '/sessions/s-share:finalize')).length, 1);
    const [made] = await requests('POST', '/sessions/s-share/share_link');
    assert.equal(made.status, 200);

    await menu.getByRole('menuitem', { name: /^共有文をコピー/ }).click();
    await menu.getByRole('status').getByText('共有文をコピーしました').waitFor();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(text, /^【Q3 計画: 予算\/人員\?】\n\n来期の予算を前年比一割増で確定し、採用は二名で進める。\n\n決定事項\n・予算案を前年比一割増で確定\n・採用は二名\n・開始は四月\n\n次のアクション\n・議事録を金曜までに共有\n\nhttp:\/\/127\.0\.0\.1:\d+\/s\/[0-9a-f]{8}$/);
    await shot(page, 'session-share-popover');
    await menu.getByRole('menuitem', { name: /^メールで共有/ }).click();
    await menu.getByText('メールアプリを開きました').waitFor();
    const mail = native.state.shellCalls.find((c) => c.op === 'opener.open')?.args.url;
    assert.equal(decodeURIComponent(mail.split('&body=')[1]), text);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });
});

test('an export is made by the stand-in and downloaded under the sanitised name', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } }, seed: { sessions: [SESSION] } });
  const downloads = [];
  const native = await signedIn('erin', {
    commands: {
      // As the native command: a GET without the user's token, the bytes kept.
      download_and_open_export: async ({ url, filename }) => {
        const r = await fetch(url);
        if (!r.ok) throw `ダウンロードに失敗 (status ${r.status})`;
        const bytes = Buffer.from(await r.arrayBuffer());
        downloads.push({ url, filename, bytes, type: r.headers.get('content-type') });
        return { path: `/home/erin/Downloads/${filename}`, size: bytes.length };
      },
    },
  });
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    const pane = await openFromLibrary(page, 's-share', TITLE);
    await choose(page, pane, 'エクスポート');
    const dialog = page.getByRole('dialog', { name: 'エクスポート' });
    await dialog.getByRole('checkbox', { name: '文字起こしを含める' }).check();
    await dialog.getByRole('button', { name: /^PDF/ }).click();
    await dialog.getByRole('status').getByText('ダウンロードが開始されました').waitFor();
    await shot(page, 'session-export-dialog');

    const [{ json }] = await requests('POST', '/sessions/s-share/export');
    assert.deepEqual(json, { format: 'pdf', includeTranscript: true });
    assert.equal(downloads.length, 1);
    const [d] = downloads;
    assert.equal(d.filename, 'Q3_計画_予算_人員_.pdf');
    assert.equal(d.type, 'application/pdf');
    assert.match(d.bytes.toString('latin1'), /^%PDF-1\.4\n/);
    assert.match(d.url, /\/__media\/exports\/s-share\/[^?]+\.pdf\?exp=\d+&sig=[0-9a-f]+$/);
    // The transcript was asked for: its heading is in the page's text (UTF-16 in hex).
    assert.ok(d.bytes.includes(`<${Buffer.from('文字起こし', 'utf16le').swap16().toString('hex').toUpperCase()}>`));
  });
});
