// The memo tab against the stand-in: an image chosen in the picker and one dropped on the
// notes go through prepare, the signed PUT to the stand-in's storage and commit, and are
// shown from their signed URLs; the stored bytes are the file's. A member who may not
// manage the session sees the images without picker or delete, and a drop adds nothing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { backendLog, control, env, eventually, openFromLibrary, png, shot, signedIn, test, withBrowser } from './harness.mjs';

const SESSION = {
  owner: 'mia', id: 's-memo', title: '設計レビュー', mode: 'meeting', createdAt: new Date().toISOString(),
  notes: '画面遷移図はホワイトボードの写真を参照。', members: [{ uid: 'noah', role: 'viewer' }],
};
const sha = (b) => createHash('sha256').update(b).digest('hex');
const stored = async () => (await (await fetch(`${env.service.origin}/__control/exchange`)).json()).storage.filter((o) => o.key.startsWith('images/s-memo/'));

/** Drops `files` ({name, type, base64}) on the notes area as a real drag of files would. */
async function dropFiles(page, files) {
  const area = page.getByRole('textbox', { name: 'メモ' });
  const transfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    return dt;
  }, files);
  await area.dispatchEvent('dragenter', { dataTransfer: transfer });
  await area.dispatchEvent('dragover', { dataTransfer: transfer });
  await area.dispatchEvent('drop', { dataTransfer: transfer });
}

async function openMemo(page) {
  const pane = await openFromLibrary(page, 's-memo', '設計レビュー');
  await pane.getByRole('tab', { name: 'メモ' }).click();
  return pane.getByTestId('memo-pane');
}

const loaded = (memo) => memo.getByTestId('memo-image').locator('img').evaluateAll((imgs) => imgs.map((i) => i.complete && i.naturalWidth));

test('images chosen and dropped reach the stand-in storage byte for byte and show in the gallery', async () => {
  await control(env.service, { users: { mia: { hasUsername: true, username: 'mia' }, noah: { hasUsername: true, username: 'noah' } }, seed: { sessions: [SESSION] } });
  const board = png(480, 320, [40, 110, 200], [250, 220, 120]);
  const sketch = png(400, 300, [230, 80, 90], [60, 200, 170]);
  const native = await signedIn('mia');
  await withBrowser(native, async (page) => {
    await page.setViewportSize({ width: 1440, height: 1100 });
    const memo = await openMemo(page);
    await memo.getByText('残り 3 / 3 枚・JPEG / PNG・ペーストやドラッグ&ドロップも可').waitFor();

    await memo.getByTestId('memo-image-input').setInputFiles({ name: 'board.png', mimeType: 'image/png', buffer: board });
    await memo.getByText('1 / 3').waitFor();
    // The first image's upload is over before the next comes (the count shows it while it uploads).
    await eventually(async () => (await backendLog(env.service)).requests.some((r) => r.path === '/sessions/s-memo/images:commit'), "the first image's commit");
    await dropFiles(page, [
      { name: 'sketch.png', type: 'image/png', base64: sketch.toString('base64') },
      { name: 'photo.heic', type: 'image/heic', base64: 'AAAA' },
    ]);
    await memo.getByText('photo.heic: HEIC/HEIF は未対応です（JPEG / PNG に変換してください）').waitFor();
    await eventually(async () => (await loaded(memo)).length === 2 && (await loaded(memo)).every((w) => w > 0), 'both images shown from their signed URLs');
    assert.deepEqual((await loaded(memo)).sort(), [400, 480]);

    const objects = await stored();
    assert.deepEqual(objects.map((o) => o.sha256).sort(), [sha(board), sha(sketch)].sort());
    assert.deepEqual(objects.map((o) => o.size).sort(), [board.length, sketch.length].sort());
    const log = (await backendLog(env.service)).requests.filter((r) => r.path.startsWith('/sessions/s-memo/images'));
    assert.deepEqual(log.map((r) => `${r.method} ${r.path}`), [
      'POST /sessions/s-memo/images:prepare', 'POST /sessions/s-memo/images:commit',
      'POST /sessions/s-memo/images:prepare', 'POST /sessions/s-memo/images:commit',
    ]);
    await memo.getByText('残り 1 / 3 枚・JPEG / PNG・ペーストやドラッグ&ドロップも可').waitFor();
    await shot(page, 'memo-images', page.getByTestId('detail-pane'));

    await memo.getByRole('button', { name: '画像を拡大表示' }).first().click();
    const box = page.getByTestId('memo-lightbox');
    await box.locator('img').waitFor();
    await shot(page, 'memo-lightbox');
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
  });

  const viewer = await signedIn('noah');
  await withBrowser(viewer, async (page) => {
    const memo = await openMemo(page);
    await eventually(async () => (await loaded(memo)).length === 2, 'the images for the member');
    assert.equal(await memo.getByRole('button', { name: /画像を追加/ }).count(), 0);
    assert.equal(await memo.getByRole('button', { name: '画像を削除' }).count(), 0);
    await dropFiles(page, [{ name: 'more.png', type: 'image/png', base64: png(8, 8, [0, 0, 0], [255, 255, 255]).toString('base64') }]);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(viewer.state.calls.filter((c) => c.cmd === 'upload_bytes_to_url' || String(c.args?.path).includes('/images')), []);
    assert.equal(await memo.getByTestId('memo-pending').count(), 0);
    assert.equal((await stored()).length, 2);
  });
});
