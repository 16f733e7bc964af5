// The update banner under the top bar: an offer, "後で", a failed installation
// with its text, and an installation that ends in the restart.
import assert from 'node:assert/strict';
import { control, env, eventually, shot, signedIn, test, withBrowser } from './harness.mjs';

const OFFER = { version: '1.4.0', body: '録音の安定性を改善しました。\n文字起こしの精度を向上しました。', handle: 3 };
// The banner's checks run 3 s after the shell mounts and on every focus: a focus asks at once.
const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

test('the banner offers the update and "後で" dismisses that version', async () => {
  await control(env.service, { users: { erin: { hasUsername: true, username: 'erin' } } });
  const native = await signedIn('erin', { update: OFFER });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await focus(page);
    const banner = page.getByTestId('update-banner');
    await banner.getByText('v1.4.0 が利用可能です').waitFor();
    await banner.getByText('文字起こしの精度を向上しました。').waitFor();
    await shot(page, 'update-banner');
    await banner.getByRole('button', { name: '後で' }).click();
    await banner.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('tessaran.updater.dismissedVersion')), '1.4.0');
    await focus(page);
    await eventually(() => native.state.shellCalls.filter((c) => c.op === 'updater.check').length >= 2, 'a second check');
    assert.equal(await banner.count(), 0);
  });
});

test('a refused package shows its error and the banner stays; a retry restarts', async () => {
  await control(env.service, { users: { finn: { hasUsername: true, username: 'finn' } } });
  let attempts = 0;
  const native = await signedIn('finn', {
    update: OFFER,
    shell: {
      'updater.downloadAndInstall': async () => {
        if (++attempts === 1) throw 'The package signature does not verify with the update signing key';
        return null;
      },
    },
  });
  await withBrowser(native, async (page) => {
    await page.goto(`${env.site.origin}/`);
    await page.getByTestId('app-shell').waitFor();
    await focus(page);
    const banner = page.getByTestId('update-banner');
    await banner.getByRole('button', { name: '今すぐ更新' }).click();
    await banner.getByText('更新に失敗しました: The package signature does not verify with the update signing key').waitFor();
    await banner.getByRole('button', { name: '後で' }).waitFor();
    await shot(page, 'update-banner-failed');
    assert.equal(native.state.relaunched, false);
    await banner.getByRole('button', { name: '今すぐ更新' }).click();
    await banner.getByText('再起動します...').waitFor();
    await eventually(() => native.state.relaunched, 'the restart');
  });
});
