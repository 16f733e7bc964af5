// The import section against the stand-in: an audio file dropped on the drop zone and
// PUT from the page straight to the stand-in's signed storage, a YouTube video checked
// and imported (and refused the second time), and a pasted text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { control, env, png, shot, signedIn, test, withBrowser } from './harness.mjs';

// The video's thumbnail, served by the stand-in from a signed read URL.
const THUMBNAIL = png(320, 180, [31, 78, 121], [62, 199, 183]);

async function openImport(page) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('sidebar').getByRole('button', { name: /インポート/ }).click();
  await page.getByRole('heading', { name: 'インポート', level: 1 }).waitFor();
}

const exchange = async () => (await fetch(`${env.service.origin}/__control/exchange`)).json();
const sessionsOf = async (uid) => (await (await fetch(`${env.service.origin}/__control/backend`)).json()).sessions.filter((s) => s.ownerUid === uid);

test('audio: a file dropped on the zone goes up by a direct PUT to the stand-in storage and opens its session', async () => {
  await control(env.service, { users: { aki: { hasUsername: true, username: 'aki' } } });
  // 96 KiB of varied bytes standing for an M4A recording.
  const bytes = Buffer.alloc(96 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >> 7)) & 0xff;
  const digest = createHash('sha256').update(bytes).digest('hex');
  const native = await signedIn('aki');
  await withBrowser(native, async (page) => {
    await openImport(page);
    await page.getByRole('tab', { name: '音声ファイル' }).click();
    const zone = page.getByTestId('audio-drop-zone');
    await zone.getByText('クリックまたはドラッグ&ドロップで音声ファイルを選択').waitFor();
    await shot(page, 'import-audio-empty');

    // A real drop: a DataTransfer holding Files, through dragenter, dragover and drop.
    const dropFile = async (name, type, data) => {
      const transfer = await page.evaluateHandle(([n, t, d]) => {
        const dt = new DataTransfer();
        dt.items.add(new File([new Uint8Array(d)], n, { type: t }));
        return dt;
      }, [name, type, [...data]]);
      for (const kind of ['dragenter', 'dragover', 'drop']) await zone.dispatchEvent(kind, { dataTransfer: transfer });
    };
    await dropFile('メモ.txt', 'text/plain', Buffer.from('not audio'));
    await page.getByRole('alert').getByText('音声ファイルまたは動画ファイルを選択してください').waitFor();

    await dropFile('第3回 講義.m4a', 'audio/mp4', bytes);
    await zone.getByText('第3回 講義.m4a').waitFor();
    await zone.getByText('96.0 KB ・ audio/mp4').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await page.getByLabel('セッションタイトル').inputValue(), '第3回 講義');
    await page.getByRole('radio', { name: '会議' }).click();
    await page.getByLabel('要約を作成').check();
    await shot(page, 'import-audio-file');

    await page.getByRole('button', { name: 'アップロード' }).click();
    await page.getByTestId('detail-pane').waitFor();

    const [session] = await sessionsOf('aki');
    assert.equal(session.title, '第3回 講義');
    assert.equal(session.mode, 'meeting');
    assert.equal(session.transcriptionMode, 'cloud');
    assert.equal(session.media.audio.sizeBytes, bytes.length);
    const { requests, storage } = await exchange();
    const stored = storage.find((o) => o.key === session.media.audio.storagePath);
    assert.ok(stored, `stored objects: ${storage.map((o) => o.key).join(', ')}`);
    assert.equal(stored.sha256, digest);
    assert.match(stored.key, /\.m4a$/);
    const header = (name) => stored.headers.find(([k]) => k.toLowerCase() === name)?.[1];
    assert.equal(header('content-type'), 'audio/mp4');
    assert.equal(header('origin'), env.site.origin, 'the PUT came from the page itself');
    const sent = (method, suffix) => requests.filter((r) => r.method === method && r.path === `/sessions/${session.id}${suffix}`);
    assert.deepEqual(sent('POST', '/audio:prepareUpload').map((r) => [r.json.contentType, r.json.fileSize]), [['audio/mp4', bytes.length]]);
    assert.deepEqual(sent('POST', '/audio:commit').map((r) => [r.json.contentType, r.json.expectedSizeBytes, r.json.expectedPayloadSha256]),
      [['audio/wav', bytes.length, digest]]);
    assert.deepEqual(sent('POST', ':finalize').map((r) => [r.json.generateSummary, r.json.generateQuiz]), [[true, false]]);
    await shot(page, 'import-audio-opened');
  });
});

test('YouTube: check, the result card, import with the thumbnail as image; the same video again is refused as imported', async () => {
  await control(env.service, {
    users: { aki: { hasUsername: true, username: 'aki' } },
    youtube: { lin1: { title: '線形代数 第1回 ベクトル空間', durationSec: 3725, thumbnail: { base64: THUMBNAIL.toString('base64') } } },
  });
  const native = await signedIn('aki');
  await withBrowser(native, async (page) => {
    await openImport(page);
    const url = page.getByLabel('YouTube URL');
    await url.fill('https://www.youtube.com/watch?v=lin1');
    await url.press('Enter');
    const card = page.getByTestId('youtube-result');
    await card.getByText('2言語の字幕が利用可能').waitFor();
    await card.getByText('1:02:05').waitFor();
    assert.equal(await page.getByLabel('字幕言語').inputValue(), 'ja');
    assert.equal(await page.getByLabel('セッションタイトル').inputValue(), '線形代数 第1回 ベクトル空間');
    await shot(page, 'import-youtube');

    await page.getByRole('button', { name: 'インポートを実行' }).click();
    const detail = page.getByTestId('detail-pane');
    await detail.waitFor();
    const [session] = await sessionsOf('aki');
    assert.equal(session.title, '線形代数 第1回 ベクトル空間');
    // The thumbnail was fetched by the page and went up as the session's image note.
    const image = (await exchange()).storage.find((o) => o.key.startsWith(`images/${session.id}/`));
    assert.equal(image?.sha256, createHash('sha256').update(THUMBNAIL).digest('hex'));
    await detail.getByRole('tab', { name: 'メモ' }).click();
    const tile = detail.getByRole('img').first();
    await tile.waitFor();
    await tile.scrollIntoViewIfNeeded();
    await shot(page, 'import-youtube-opened');

    await openImport(page);
    await url.fill('https://youtu.be/lin1');
    await page.getByRole('button', { name: '確認' }).click();
    await page.getByRole('button', { name: 'インポートを実行' }).click();
    await page.getByRole('alert').getByText('この動画は既にインポート済みです').waitFor();
    await shot(page, 'import-youtube-duplicate');
    assert.equal((await sessionsOf('aki')).length, 1);
  });
});

test('text: pasted text without a title becomes a session named by the day', async () => {
  await control(env.service, { users: { aki: { hasUsername: true, username: 'aki' } } });
  const native = await signedIn('aki');
  await withBrowser(native, async (page) => {
    await openImport(page);
    await page.getByRole('tab', { name: 'テキスト' }).click();
    await page.getByLabel('文字起こしテキスト').fill('本日の議題は来期の予算です。\n各部門から要望を集めます。');
    await page.getByText('28 文字').waitFor();
    await page.getByLabel('テストを作成').check();
    await shot(page, 'import-text');
    await page.getByRole('button', { name: 'インポート', exact: true }).click();
    await page.getByTestId('detail-pane').waitFor();
    const today = new Intl.DateTimeFormat('ja-JP', { timeZone: 'Asia/Tokyo' }).format(new Date());
    const [session] = await sessionsOf('aki');
    assert.equal(session.title, `テキストインポート ${today}`);
    assert.equal(session.mode, 'import');
    const { requests } = await exchange();
    assert.deepEqual(requests.filter((r) => r.path === `/sessions/${session.id}/imports/transcript`).map((r) => r.json),
      [{ text: '本日の議題は来期の予算です。\n各部門から要望を集めます。', source: 'manual' }]);
  });
});
