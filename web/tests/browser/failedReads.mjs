// The ways a read of the backend fails, as the stand-in answers them, and the walk of a
// screen through each: the failure shown in place (screenshot), then "再試行" reads again.
import assert from 'node:assert/strict';
import { control, env, shot } from './harness.mjs';

const UNREADABLE = 'サーバーの応答を読み取れませんでした。しばらくしてから再試行してください。';

/** [name, the stand-in's answer, the text the failure shows (in Japanese; the reply is only logged)]. */
export const FAILED_READS = [
  ['500', { status: 500, body: { error: 'internal error' } }, 'サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。'],
  ['404', { status: 404, body: { error: 'no such route' } }, 'サーバーに見つかりませんでした（404）。しばらくしてから再試行してください。'],
  ['html', { status: 200, contentType: 'text/html', body: '<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>' }, UNREADABLE],
  ['garbage', { status: 200, contentType: 'application/octet-stream', bodyBase64: Buffer.from([0x00, 0xff, 0x7b, 0x7b, 0xfe, 0x01]).toString('base64') }, UNREADABLE],
  ['dropped', { drop: true }, 'サーバーに接続できませんでした。ネットワーク接続を確認してから再試行してください。'],
];

/**
 * For each failure: `open` shows the screen while GET `path` fails; the alert titled
 * `title` holds the failure's text and `empty` (an empty account's text) is not there;
 * then, the backend mended, "再試行" shows `content` (a text, or a locator of the view).
 */
export async function walkFailedReads(page, { screen, path, open, title, empty, content }) {
  for (const [name, answer, text] of FAILED_READS) {
    await control(env.service, { clearScripts: true, script: [{ method: 'GET', path, ...answer }] });
    const view = await open(page);
    const failure = view.getByRole('alert').filter({ hasText: title });
    await failure.waitFor();
    assert.ok((await failure.textContent()).includes(text), `${screen} on ${name}: ${await failure.textContent()}`);
    if (empty) assert.equal(await view.getByText(empty).count(), 0, `${screen} on ${name} shows an empty account`);
    await shot(page, `failed-read-${screen}-${name}`);
    await control(env.service, { clearScripts: true });
    await failure.getByRole('button', { name: '再試行' }).click();
    await (typeof content === 'function' ? content(view) : view.getByText(content).first()).waitFor();
    assert.equal(await failure.count(), 0, `${screen} on ${name}: the failure went`);
  }
}
