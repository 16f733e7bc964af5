import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { apiErrorFromFailure } from '../../../src/api/errors';
import { bytesToBase64, uploadSessionImageFromUrl } from '../../../src/api/images';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { MemoPane } from '../../../src/features/session/components/MemoPane';
import { imageFailureText, planIntake } from '../../../src/features/session/lib/memo';
import { openLayer } from '../../../src/ui/layers';
import { apiCalls, fixClock, flush, installFakeShell, renderUi, screen, waitFor, type FakeShell } from '../harness';
import { detailShell, resetDetailStores, SESSION } from './backend';

const png = (name: string, bytes = [0x89, 0x50, 0x4e, 0x47]) => new File([new Uint8Array(bytes)], name, { type: 'image/png' });
const note = (id: string) => ({ id, url: `https://cdn.test/${id}.png`, session_id: 's1', created_at: '2025-04-02T01:00:00Z' });

describe('image intake', () => {
  const f = (name: string, type: string) => ({ name, type });
  it.each([
    ['2 listed + 3 PNG', 2, [f('a.png', 'image/png'), f('b.png', 'image/png'), f('c.png', 'image/png')], ['a.png'], '最大 3 枚まで。2 枚は追加されませんでした'],
    ['HEIC + PNG', 0, [f('x.heic', 'image/heic'), f('y.png', 'image/png')], ['y.png'], 'x.heic: HEIC/HEIF は未対応です（JPEG / PNG に変換してください）'],
    ['GIF + JPEG', 0, [f('g.gif', 'image/gif'), f('j.jpg', 'image/jpeg')], ['j.jpg'], 'g.gif: image/gif は未対応です（JPEG / PNG のみ）'],
    ['text only', 0, [f('n.txt', 'text/plain')], [], 'n.txt: 画像ファイルではありません'],
    ['nothing', 0, [], [], '画像ファイルが選択されていません'],
    ['full', 3, [f('a.png', 'image/png')], [], '1 セッションにつき最大 3 枚までです'],
    ['fits', 1, [f('a.png', 'image/png'), f('b.jpg', 'image/jpeg')], ['a.png', 'b.jpg'], null],
  ])('%s', (_, held, files, taken, message) => {
    const plan = planIntake(files, held);
    expect(plan.take.map((x) => x.name)).toEqual(taken);
    expect(plan.message).toBe(message);
  });

  it.each([
    ['the reply detail', apiErrorFromFailure('409: {"detail":"nothing uploaded"}'), 'nothing uploaded'],
    ['the reply error', apiErrorFromFailure('403: {"error":"forbidden","message":" "}'), 'forbidden'],
    ['a native failure', 'Upload failed with status 403 Forbidden: SignatureDoesNotMatch', 'Upload failed with status 403 Forbidden: SignatureDoesNotMatch'],
    ['nothing to say', new Error(''), 'x.png のアップロードに失敗しました'],
  ])('failure text: %s', (_, err, text) => {
    expect(imageFailureText(err, 'x.png のアップロードに失敗しました')).toBe(text);
  });
});

/** A backend with `listed` images of s1 that uploads through the native command. */
function memoShell(listed: string[] = [], routes = {}) {
  let images = listed.map(note);
  let next = 1;
  const shell = installFakeShell({
    'GET /sessions/s1/image_notes': () => ({ images }),
    'POST /sessions/s1/images:prepare': () => ({ uploadUrl: `https://storage.test/put/${next}?sig=abc`, headers: { 'x-goog-meta': 'm' }, imageId: `img-${next++}` }),
    'POST /sessions/s1/images:commit': (_p: string, body: unknown) => {
      const n = note((body as { imageId: string }).imageId);
      images = [n, ...images];
      return n;
    },
    'DELETE /sessions/s1/images/img-9': () => {
      images = images.filter((i) => i.id !== 'img-9');
      return { ok: true };
    },
    ...routes,
  });
  shell.handle('upload_bytes_to_url', (a: { dataBase64: string }) => ({ size: atob(a.dataBase64).length, sha256: '0'.repeat(64) }));
  return shell;
}

const uploads = (shell: FakeShell) => shell.calls.filter((c) => c.cmd === 'upload_bytes_to_url');

function renderMemo(canManage = true, props: Partial<Parameters<typeof MemoPane>[0]> = {}) {
  return renderUi(<MemoPane sessionId="s1" canManage={canManage} notes="" unsaved={false} newerSaved={null} isSaving={false} onChange={() => undefined} onChoose={() => undefined} onSave={() => undefined} {...props} />);
}

const drop = (files: File[]) => fireEvent.drop(screen.getByRole('textbox', { name: 'メモ' }), { dataTransfer: { files, types: ['Files'] } });

describe('the memo tab', () => {
  beforeEach(resetDetailStores);

  it('uploads through prepare, the native upload and commit, in that order, and lists the image first', async () => {
    const shell = memoShell(['img-9']);
    renderMemo();
    await screen.findByText('1 / 3');
    drop([png('a.png', [1, 2, 3, 250])]);
    await waitFor(() => expect(screen.getAllByTestId('memo-image')).toHaveLength(2));
    const steps = shell.calls.filter((c) => c.cmd !== 'api_get').map((c) => c.cmd);
    expect(steps).toEqual(['api_post', 'upload_bytes_to_url', 'api_post']);
    const [prepare, , commit] = shell.calls.filter((c) => c.cmd !== 'api_get');
    expect(prepare.args.path).toBe('/sessions/s1/images:prepare');
    expect(prepare.args.body).toEqual({ contentType: 'image/png', localId: expect.stringMatching(/^local-[0-9a-f-]{36}$/) });
    expect(uploads(shell)[0].args).toEqual({
      uploadUrl: 'https://storage.test/put/1?sig=abc', contentType: 'image/png', dataBase64: 'AQID+g==', extraHeaders: { 'x-goog-meta': 'm' },
    });
    expect(commit.args).toMatchObject({ path: '/sessions/s1/images:commit', body: { imageId: 'img-1' } });
    expect(screen.getAllByTestId('memo-image').map((t) => t.querySelector('img')?.getAttribute('src'))).toEqual([
      'https://cdn.test/img-1.png', 'https://cdn.test/img-9.png',
    ]);
    expect(screen.getByRole('button', { name: /画像を追加/ })).toBeTruthy();
    expect(screen.getByText('残り 1 / 3 枚・JPEG / PNG・ペーストやドラッグ&ドロップも可')).toBeTruthy();
  });

  it('a list that cannot be read is told with 再試行; nothing is added meanwhile (the limit is not known); 再試行 lists the images', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let down = true;
    const shell = memoShell(['img-8', 'img-9'], { 'GET /sessions/s1/image_notes': () => (down ? Promise.reject('500: {"error":"boom"}') : { images: [note('img-8'), note('img-9')] }) });
    const { user } = renderMemo();
    const failure = await screen.findByRole('alert');
    expect(failure.textContent).toContain('画像の取得に失敗しました');
    expect(failure.textContent).toContain('サーバーでエラーが発生しました（500）');
    expect(failure.textContent).not.toContain('boom');
    expect((screen.getByRole('button', { name: /画像を追加/ }) as HTMLButtonElement).disabled).toBe(true);
    drop([png('a.png'), png('b.png')]);
    await flush();
    expect(uploads(shell)).toHaveLength(0);
    down = false;
    await user.click(screen.getByRole('button', { name: '再試行' }));
    await waitFor(() => expect(screen.getAllByTestId('memo-image')).toHaveLength(2));
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByRole('button', { name: /画像を追加/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('with two images listed, three dropped PNGs give one upload and the over-limit message', async () => {
    const shell = memoShell(['img-8', 'img-9']);
    renderMemo();
    await screen.findByText('2 / 3');
    drop([png('a.png'), png('b.png'), png('c.png')]);
    await screen.findByText('上限 3 枚に到達');
    expect(uploads(shell)).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe('最大 3 枚まで。2 枚は追加されませんでした');
    expect(screen.getByText('追加で保存したい場合は、どれか 1 枚を削除してください')).toBeTruthy();
  });

  it('uploads the PNG of a HEIC and a PNG, refuses 21 MiB without a request, and keeps a pending tile while uploading', async () => {
    const shell = memoShell();
    let release = () => undefined as void;
    shell.handle('upload_bytes_to_url', () => new Promise((r) => (release = () => r({ size: 4, sha256: '0'.repeat(64) }))));
    renderMemo();
    await waitFor(() => expect(apiCalls(shell)).toEqual(['GET /sessions/s1/image_notes']));
    drop([new File(['x'], 'p.heic', { type: 'image/heic' }), png('y.png')]);
    await screen.findByTestId('memo-pending');
    expect(screen.getByText('アップロード中...（1）')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('p.heic: HEIC/HEIF は未対応です（JPEG / PNG に変換してください）');
    release();
    await screen.findByTestId('memo-image');
    expect(screen.queryByTestId('memo-pending')).toBeNull();
    expect(uploads(shell)).toHaveLength(1);

    const before = shell.calls.length;
    drop([new File([new Uint8Array(21 * 1024 * 1024)], 'big.jpg', { type: 'image/jpeg' })]);
    await screen.findByText('big.jpg はサイズが大きすぎます (20MB まで)');
    await flush();
    expect(shell.calls.slice(before)).toEqual([]);
  });

  it('ignores a paste of text and uploads a pasted image without putting it into the notes', async () => {
    const shell = memoShell();
    renderMemo();
    await waitFor(() => expect(apiCalls(shell)).toHaveLength(1));
    const area = screen.getByRole('textbox', { name: 'メモ' });
    const text = fireEvent.paste(area, { clipboardData: { files: [], getData: () => 'hello', types: ['text/plain'] } });
    expect(text).toBe(true);
    await flush();
    expect(shell.calls).toHaveLength(1);
    const image = fireEvent.paste(area, { clipboardData: { files: [png('clip.png')], types: ['Files'] } });
    expect(image).toBe(false);
    await screen.findByTestId('memo-image');
    expect(uploads(shell)).toHaveLength(1);
  });

  it('reloads on "photos.updated" of this session only', async () => {
    const shell = memoShell(['img-9']);
    renderMemo();
    await screen.findByTestId('memo-image');
    const lists = () => apiCalls(shell).filter((c) => c.endsWith('/image_notes')).length;
    const fire = (eventType: string, sessionId: string) => shell.fire('session-event', { eventType, sessionId, rawJson: '{}' });
    fire('photos.updated', 's2');
    fire('notes.updated', 's1');
    await flush();
    expect(lists()).toBe(1);
    fire('photos.updated', 's1');
    await waitFor(() => expect(lists()).toBe(2));
    // A refusal shown before a reload stays shown.
    drop([new File(['x'], 'p.heic', { type: 'image/heic' })]);
    await screen.findByRole('alert');
    fire('photos.updated', 's1');
    await waitFor(() => expect(lists()).toBe(3));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('p.heic: HEIC/HEIF は未対応です（JPEG / PNG に変換してください）');
  });

  it('reloads after an image load error at most once per 5 s, and shows a second failure of a tile', async () => {
    const setNow = fixClock(1_000_000);
    const shell = memoShell(['img-8', 'img-9']);
    renderMemo();
    await screen.findByText('2 / 3');
    const lists = () => apiCalls(shell).filter((c) => c.endsWith('/image_notes')).length;
    const imgs = () => screen.getAllByTestId('memo-image').map((t) => t.querySelector('img'));
    fireEvent.error(imgs()[0]!);
    await waitFor(() => expect(lists()).toBe(2));
    setNow(1_004_999);
    fireEvent.error(imgs()[1]!);
    await flush();
    expect(lists()).toBe(2);
    setNow(1_005_000);
    fireEvent.error(imgs()[0]!);
    await flush();
    expect(lists()).toBe(2);
    expect(screen.getByText('読み込み失敗')).toBeTruthy();
  });

  it('opens an image enlarged and deletes one after the question', async () => {
    const shell = memoShell(['img-9']);
    const { user } = renderMemo();
    await user.click(await screen.findByRole('button', { name: '画像を拡大表示' }));
    expect(screen.getByTestId('memo-lightbox').querySelector('img')?.getAttribute('alt')).toBe('添付画像');
    await user.click(screen.getByRole('button', { name: '閉じる' }));
    expect(screen.queryByTestId('memo-lightbox')).toBeNull();
    await user.click(screen.getByRole('button', { name: '画像を削除' }));
    expect(screen.getByText('この画像を削除しますか？')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '削除' }));
    await waitFor(() => expect(screen.queryByTestId('memo-image')).toBeNull());
    expect(apiCalls(shell)).toContain('DELETE /sessions/s1/images/img-9');
  });

  it('a viewer who may not manage sees no picker and no delete, and a drop does nothing', async () => {
    const shell = memoShell(['img-9']);
    renderMemo(false);
    await screen.findByTestId('memo-image');
    expect(screen.queryByRole('button', { name: /画像を追加/ })).toBeNull();
    expect(screen.queryByRole('button', { name: '画像を削除' })).toBeNull();
    expect(screen.getByRole('textbox', { name: 'メモ' }).getAttribute('placeholder')).toBe('このセッションについてのメモ（このセッションは閲覧のみ）');
    const before = shell.calls.length;
    const event = drop([png('a.png')]);
    expect(event).toBe(false); // the file does not open in the window
    fireEvent.paste(screen.getByRole('textbox', { name: 'メモ' }), { clipboardData: { files: [png('b.png')], types: ['Files'] } });
    await flush();
    expect(shell.calls.slice(before)).toEqual([]);
  });
});

describe('notes', () => {
  beforeEach(resetDetailStores);

  it('Ctrl+S in the memo tab saves the notes instead of the browser, and a failure goes to the toast', async () => {
    let fail = false;
    const shell = detailShell(SESSION, {
      'GET /sessions/s1/image_notes': () => [],
      'PATCH /sessions/s1/notes': (_p, body) => (fail ? Promise.reject('500: {"error":"db down"}') : { ...SESSION, ...(body as object) }),
    });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await user.click(await screen.findByRole('tab', { name: 'メモ' }));
    await user.type(screen.getByRole('textbox', { name: 'メモ' }), '次回までに見積もり');
    const key = fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(key).toBe(false);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === 'api_patch')).toBe(true));
    expect(shell.calls.find((c) => c.cmd === 'api_patch')?.args).toMatchObject({ path: '/sessions/s1/notes', body: { notes: '次回までに見積もり' } });
    fail = true;
    // The button is back once the first save has answered.
    await user.click(await screen.findByRole('button', { name: '保存 (Ctrl+S)' }));
    expect((await screen.findByTestId('detail-toast')).textContent).toContain('メモを保存できませんでした。サーバーでエラーが発生しました（500）');
    expect((screen.getByRole('textbox', { name: 'メモ' }) as HTMLTextAreaElement).value).toBe('次回までに見積もり');
  });
});

// Ctrl+S is the memo's only while the memo tab is on top: otherwise the key is left
// alone (not prevented), so that the native menu's accelerator gets it.
describe('the memo key', () => {
  beforeEach(resetDetailStores);

  it.each([
    ['the memo tab', 'メモ', false, true],
    ['the summary tab', '要約', false, false],
    ['a dialog over the memo tab', 'メモ', true, false],
  ])('Ctrl+S in %s', async (_, tabName, dialog, saves) => {
    const shell = detailShell(SESSION, { 'GET /sessions/s1/image_notes': () => [], 'PATCH /sessions/s1/notes': (_p, body) => ({ ...SESSION, ...(body as object) }) });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await user.click(await screen.findByRole('tab', { name: tabName }));
    const close = dialog ? openLayer(() => ({ level: 'dialog' })) : () => undefined;
    const left = fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    close();
    await flush();
    expect(left).toBe(!saves);
    expect(shell.calls.some((c) => c.cmd === 'api_patch')).toBe(saves);
  });

  it.each([
    [{ key: 's', ctrlKey: true }, true],
    [{ key: 'S', ctrlKey: true }, true],
    [{ key: 'S', ctrlKey: true, shiftKey: true }, false],
    [{ key: 's', ctrlKey: true, altKey: true }, false],
    [{ key: 's', ctrlKey: true, metaKey: true }, false],
    [{ key: 's' }, false],
  ])('%j is the memo key: %s', async (init, saves) => {
    const shell = detailShell(SESSION, { 'GET /sessions/s1/image_notes': () => [], 'PATCH /sessions/s1/notes': (_p, body) => ({ ...SESSION, ...(body as object) }) });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    await user.click(await screen.findByRole('tab', { name: 'メモ' }));
    fireEvent.keyDown(window, init);
    await flush();
    expect(shell.calls.some((c) => c.cmd === 'api_patch')).toBe(saves);
  });
});

describe('uploadSessionImageFromUrl', () => {
  beforeEach(() => vi.unstubAllGlobals());

  it.each([
    ['an http URL of another host', 'http://example.test/a.png', 'image/png', 10, '画像の URL は https のみ対応しています'],
    ['a GIF', 'https://example.test/a.gif', 'image/gif', 10, 'image/gif は未対応です（JPEG / PNG のみ）'],
    ['21 MiB', 'https://example.test/a.jpg', 'image/jpeg', 21 * 1024 * 1024, '画像のサイズが大きすぎます (20MB まで)'],
  ])('refuses %s before anything is sent', async (_, url, type, size, text) => {
    const shell = memoShell();
    const fetched = vi.fn(async () => new Response(new Uint8Array(size), { headers: { 'content-type': type } }));
    vi.stubGlobal('fetch', fetched);
    await expect(uploadSessionImageFromUrl('s1', url)).rejects.toThrow(text);
    expect(shell.calls).toEqual([]);
  });

  it('fails with the status of a failed fetch and uploads a loopback PNG with its own type', async () => {
    const shell = memoShell();
    vi.stubGlobal('fetch', vi.fn(async () => new Response('no', { status: 404 })));
    await expect(uploadSessionImageFromUrl('s1', 'https://example.test/a.png')).rejects.toThrow('画像取得失敗 (404)');
    vi.stubGlobal('fetch', vi.fn(async () => new Response(new Uint8Array([7, 8]), { headers: { 'content-type': 'image/png' } })));
    const n = await uploadSessionImageFromUrl('s1', 'http://127.0.0.1:9/thumb.png');
    expect(n.id).toBe('img-1');
    expect(uploads(shell)[0].args).toMatchObject({ contentType: 'image/png', dataBase64: bytesToBase64(new Uint8Array([7, 8])) });
  });
});
