// The ways a read of the backend fails, as the stand-in answers them, and the walk of a
// screen through each: the failure shown in place (screenshot), then "再試行" reads again.
import assert from 'node:assert/strict';
import { control, env, eventually, shot } from './harness.mjs';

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

/** The bound within which a read answers or fails (READ_BOUND_MS of the page: the proxy's 30 s and the hand-over). */
export const READ_BOUND_MS = 32_000;
const HANG = ['no answer', { delayMs: 120_000 }, 'サーバーから応答がありませんでした。しばらくしてから再試行してください。'];
/** Every way a read fails: FAILED_READS and a read that has no answer until its bound. */
export const READ_FAILURES = [...FAILED_READS, HANG];
/** Texts of the stand-in's faulty answers, which never reach the screen. */
const RAW = /internal error|no such route|Bad Gateway|<html|doctype|within \d+ ms/i;

/**
 * The table of one screen on one page (its clock installed before it loaded): for each
 * read (GET `path`) and each failure, `prepare` (when given) shows what the read needs,
 * the fault is switched on, `show` (or the read's `via`) makes the screen
 * read anew, the failure shows in place, in Japanese and without the reply, under its
 * `title`; with the backend mended, "再試行" brings the data back (`content`, when given,
 * shows and the failure is gone).
 */
export async function walkReadTable(page, { screen, reads, show }) {
  for (const { path, title, content, via = show, prepare } of reads) {
    for (const [name, answer, text] of READ_FAILURES) {
      const cell = `${screen} ${path} on ${name}`;
      // What the read needs shown first, read while the backend answers.
      if (prepare) {
        await control(env.service, { clearScripts: true });
        await prepare(page);
      }
      await control(env.service, { clearScripts: true, script: [{ method: 'GET', path, ...answer }] });
      await via(page);
      if (answer.delayMs) {
        // The request is on its way; the page's clock reaches the bound.
        await page.waitForTimeout(300);
        await page.clock.fastForward(READ_BOUND_MS + 1_000);
      }
      const failure = page.getByRole('alert').filter({ hasText: title });
      await failure.first().waitFor({ timeout: 10_000 }).catch((e) => {
        throw new Error(`${cell}: no failure shown (${e.message.split('\n')[0]})`);
      });
      const said = await failure.first().textContent();
      assert.ok(said.includes(text), `${cell}: ${said}`);
      assert.doesNotMatch(said, RAW, `${cell}: the reply is on screen`);
      await control(env.service, { clearScripts: true });
      await failure.first().getByRole('button', { name: '再試行' }).click();
      await eventually(async () => (await failure.count()) === 0, `${cell}: the failure to go after 再試行`, 10_000);
      if (content) await content(page).first().waitFor({ timeout: 10_000 });
    }
  }
}
