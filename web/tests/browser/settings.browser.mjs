// The settings screen against the stand-in: account and usage, the custom instructions
// kept in the profile, the update check, account deletion refused, and the developer
// switch pointing the proxy at the "dev" backend (the stand-in under its own address).
import assert from 'node:assert/strict';
import { backendLog, control, env, eventually, eventuallyEqual, shot, signedIn, test, withBrowser } from './harness.mjs';

async function openSettings(page, native) {
  await page.getByTestId('app-shell').waitFor();
  await native.deliver('menu-event', 'settings');
  await page.getByTestId('settings').waitFor();
}

const requests = async (method, path) => (await backendLog(env.service)).requests.filter((r) => r.method === method && r.path === path);

test('settings: usage, instructions saved to the profile, update, deletion refused, the API switch to "dev"', async () => {
  await control(env.service, {
    users: { erin: { hasUsername: true, username: 'erin', displayName: 'Erin Sato' } },
    seed: { sessions: [{ owner: 'erin', title: 'a', durationSec: 3720 }, { owner: 'erin', title: 'b', durationSec: 60 }] },
  });
  const native = await signedIn('erin');
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await openSettings(page, native);
    const usage = page.getByTestId('settings-usage');
    await usage.getByText('2件').waitFor();
    await usage.getByText('1時間3分').waitFor();
    await page.getByTestId('settings-account').getByText('Erin Sato').waitFor();
    await page.getByTestId('settings-capture').getByRole('switch').waitFor();
    await shot(page, 'settings');
    await page.getByTestId('settings-theme').scrollIntoViewIfNeeded();
    await shot(page, 'settings-middle');

    const summary = page.getByRole('textbox', { name: '要約のカスタム指示' });
    await summary.fill('決定事項を先に');
    await page.getByRole('button', { name: '応用問題を多めに出してください' }).click();
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.getByText('保存しました').waitFor();
    const [patch] = await requests('PATCH', '/users/me/profile');
    assert.deepEqual(patch.json, { customSummaryPrompt: '決定事項を先に', customQuizPrompt: '応用問題を多めに出してください' });

    native.state.update = { version: '1.4.0', body: '録音の安定性を改善しました。', handle: 5 };
    const update = page.getByTestId('settings-update');
    await update.getByRole('button', { name: '更新を確認' }).click();
    await update.getByText('v1.4.0 が利用可能です').waitFor();
    await update.getByRole('button', { name: 'ダウンロードしてインストール' }).click();
    await update.getByText('インストール完了。再起動すると更新が適用されます。').waitFor();
    await update.getByRole('button', { name: '今すぐ再起動' }).click();
    await eventually(() => native.state.relaunched, 'the restart');

    await page.getByRole('button', { name: 'アカウントを削除' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: '削除する' }).click();
    await page.getByRole('alert').getByText('Command delete_account not found').waitFor();
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    assert.ok(native.state.session, 'still signed in');

    // The hidden switch: a right-click on the update heading, then "dev", which reloads.
    await update.getByRole('heading', { name: 'アプリの更新' }).click({ button: 'right' });
    const api = page.getByTestId('settings-api-env');
    await api.getByRole('button', { name: 'production ✓' }).waitFor();
    await api.scrollIntoViewIfNeeded();
    await shot(page, 'settings-update');
    const before = (await requests('GET', '/users/me/profile')).length;
    await api.getByRole('button', { name: 'dev', exact: true }).click();
    await page.waitForEvent('load');
    await openSettings(page, native);
    await page.getByTestId('settings-api-env').getByText('開発モード').waitFor();
    await page.getByTestId('settings-api-env').getByRole('button', { name: 'dev ✓' }).waitFor();
    assert.equal(native.state.baseUrl, env.service.origin);
    assert.deepEqual(native.state.calls.filter((c) => c.cmd === 'set_api_base_url').map((c) => c.args.url).slice(-2), [env.service.origin, env.service.origin]);
    // The reloaded page reads the profile back through the "dev" address.
    await eventually(async () => (await requests('GET', '/users/me/profile')).length > before, 'the profile read after the switch');
    // The field shows the profile once its read has answered.
    await eventuallyEqual(() => page.getByRole('textbox', { name: '要約のカスタム指示' }).inputValue(), '決定事項を先に', 'the instruction read back');
    await page.getByTestId('settings-api-env').scrollIntoViewIfNeeded();
    await shot(page, 'settings-dev');
  });
}, { devBackend: true });

test('settings: where the system-wide shortcuts could not be registered, the list says so and why', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const reason = 'Alt+Space は他のアプリが使用中です';
  const native = await signedIn('erin', { globalShortcuts: { registered: false, error: reason } });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await openSettings(page, native);
    const card = page.getByTestId('settings-shortcuts');
    await card.scrollIntoViewIfNeeded();
    assert.equal(
      await card.getByTestId('global-shortcuts-note').textContent(),
      `グローバルショートカットはこのデスクトップでは使えません: ${reason}（1 つでも登録できないと、どれも登録されません）`,
    );
    assert.equal(await card.getByText('他のアプリの上でも機能します').count(), 0);
    // The system-wide keys are struck through; the window's own keys are not.
    const struck = await card.locator('kbd').evaluateAll((ks) => ks.filter((k) => k.classList.contains('line-through')).map((k) => k.textContent));
    assert.deepEqual(struck, ['Alt+Space', 'Alt+Shift+Space', 'Alt+R', 'Alt+T']);
    await shot(page, 'settings-shortcuts-unavailable');
  });
});
