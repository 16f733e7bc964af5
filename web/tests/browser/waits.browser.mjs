// Every wait of the page against the stand-in ends within its bound in something the
// user can act on: the start, a read answered late, the chat's answer. The stand-in
// holds a request until the test releases it; the page's clock is installed, so its
// bounds are reached by moving that clock, never by waiting.
import assert from 'node:assert/strict';
import { backendLog, consentSummaries, control, env, eventually, openFromLibrary, shot, signedIn, test, withBrowser } from './harness.mjs';
import { READ_BOUND_MS } from './failedReads.mjs';

/** The proxy's bound of a chat answer that hears nothing (30 s), and the hand-over. */
const STREAM_QUIET_BOUND_MS = 32_000;
const UNANSWERED = 'サーバーから応答がありませんでした。しばらくしてから再試行してください。';
const UNREADABLE = 'サーバーの応答を読み取れませんでした。しばらくしてから再試行してください。';

const requested = async (method, path) => (await backendLog(env.service)).requests.some((r) => r.method === method && r.path === path);
/** Until the stand-in holds `method path` (the page's wait has begun). */
const held = (method, path) => eventually(() => requested(method, path), `${method} ${path} to reach the stand-in`, 10_000);

test('the start: a bootstrap that never answers opens the shell within the bound, usage counters never hold it, a record that fails is told with 再試行', async () => {
  await control(env.service, {
    users: { kai: { hasUsername: true, username: 'kai' } },
    script: [{ method: 'POST', path: '/users/bootstrap', hold: 'boot' }, { method: 'GET', path: '/usage/me/summary', hold: 'usage' }],
  });
  const native = await signedIn('kai');
  await withBrowser(native, async (page) => {
    await page.clock.install();
    await page.goto(`${env.site.origin}/`);
    await page.getByText('アカウントを確認中...').waitFor();
    await held('POST', '/users/bootstrap');
    await page.clock.fastForward(READ_BOUND_MS);
    await page.getByTestId('app-shell').waitFor();
    // The record was read after the bootstrap gave up: nothing failed.
    await held('GET', '/users/me');
    assert.equal(await page.getByTestId('account-failure').count(), 0);

    // The usage summary still has no answer: the shell opens without it.
    await control(env.service, { clearScripts: true, release: 'boot', script: [{ method: 'GET', path: '/usage/me/summary', hold: 'usage-2' }] });
    await page.reload();
    await page.getByTestId('app-shell').waitFor();

    // /users/me fails: the shell opens with the identity and says so in place; 再試行 reads it.
    await control(env.service, { clearScripts: true, release: true, script: [{ method: 'GET', path: '/users/me', status: 500, body: { error: 'down' } }] });
    await page.reload();
    const failure = page.getByTestId('account-failure').getByRole('alert');
    await failure.getByText('アカウント情報を読み込めませんでした').waitFor();
    assert.ok((await failure.textContent()).includes('サーバーでエラーが発生しました（500）'));
    await shot(page, 'waits-account-failure');
    await control(env.service, { clearScripts: true });
    await failure.getByRole('button', { name: '再試行' }).click();
    await failure.waitFor({ state: 'detached' });
    await page.getByTestId('app-shell').waitFor();
  });
});

test('a summary read answered after 22 s is shown, and the older summary meanwhile says the newest is being read', async () => {
  await control(env.service, {
    users: { kai: { hasUsername: true, username: 'kai' } },
    seed: {
      sessions: [{
        owner: 'kai', id: 's-late', title: '遅い要約の会議', mode: 'meeting', createdAt: new Date().toISOString(), audioSeconds: 60,
        artifacts: {
          summary: { status: 'ready', result: { json: { overview: '古い形式の要約です。' } } },
          summary_v2: { status: 'ready', summary: { items: [{ id: 'd1', category: 'decision', text: '新しい形式の決定事項', anchorMs: 0, support: 'full', confidence: 0.9 }] } },
        },
      }],
    },
    script: [{ method: 'GET', path: '/sessions/s-late/artifacts/summary_v2', hold: 'v2' }],
  });
  const native = await signedIn('kai');
  await withBrowser(native, async (page, { context }) => {
    await consentSummaries(context, 'kai', ['s-late']);
    await page.clock.install();
    const pane = await openFromLibrary(page, 's-late', '遅い要約の会議');
    const pending = pane.getByTestId('summary-pending');
    await pane.getByText('古い形式の要約です。').first().waitFor();
    await pending.getByText('最新の要約を読み込み中...', { exact: false }).waitFor();
    await shot(page, 'waits-summary-pending');
    // Past the page's former bound of 20 s, within the proxy's 30 s: still waited for.
    await held('GET', '/sessions/s-late/artifacts/summary_v2');
    await page.clock.fastForward(22_000);
    await control(env.service, { release: 'v2' });
    await pane.getByText('新しい形式の決定事項').first().waitFor();
    await pending.waitFor({ state: 'detached' });
    assert.equal(await pane.getByText('要約を読み込めませんでした').count(), 0);
  });
});

async function ask(page, native, question) {
  if (!(await page.getByTestId('ai-chat').count())) {
    await native.deliver('menu-event', 'nav_ai');
    await page.getByTestId('ai-chat').waitFor();
  }
  const field = page.getByRole('textbox', { name: '質問' });
  await field.fill(question);
  await field.press('Enter');
}

test('the chat: a reply that is no event stream, or no answer at all, ends as a failure with 再試行 that asks again', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.clock.install();
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    const messages = page.getByTestId('chat-messages');
    const failure = messages.locator('[data-role="assistant"]').getByRole('alert');
    // The failure in place of the answer; with the backend mended 再試行 asks the question again.
    const retry = async (question, text) => {
      await failure.getByText(`エラーが発生しました: ${text}`).waitFor();
      await control(env.service, { clearScripts: true, release: true });
      await failure.getByRole('button', { name: '再試行' }).click();
      await messages.getByRole('heading', { name: `「${question}」について` }).waitFor();
      assert.equal(await failure.count(), 0);
    };
    const replies = [
      ['an HTML page', { contentType: 'text/html', body: '<!doctype html><html><body><h1>Service Unavailable</h1></body></html>' }],
      ['garbage', { contentType: 'application/octet-stream', bodyBase64: Buffer.from([0x00, 0xff, 0x7b, 0xfe]).toString('base64') }],
      ['an empty body', { contentType: 'text/event-stream', body: '' }],
    ];
    for (const [name, reply] of replies) {
      await control(env.service, { clearScripts: true, script: [{ method: 'POST', path: '/v1/chat/stream', status: 200, ...reply }] });
      await ask(page, native, `${name}の質問`);
      await retry(`${name}の質問`, UNREADABLE);
      assert.equal(await messages.getByText('Service Unavailable').count(), 0, `${name}: the reply is on screen`);
    }

    // No answer: the stand-in holds the request; the page's clock passes the quiet bound.
    await control(env.service, { clearScripts: true, clearRequests: true, script: [{ method: 'POST', path: '/v1/chat/stream', hold: 'chat' }] });
    await ask(page, native, '応答のない質問');
    await held('POST', '/v1/chat/stream');
    await page.clock.fastForward(STREAM_QUIET_BOUND_MS);
    await failure.getByText(`エラーが発生しました: ${UNANSWERED}`).waitFor();
    await shot(page, 'waits-chat-no-answer');
    await retry('応答のない質問', UNANSWERED);
  });
});
