// The home screen against the stand-in: the recent sessions when their read fails.
import { control, env, signedIn, test, withBrowser } from './harness.mjs';
import { walkFailedReads } from './failedReads.mjs';

test('a failed read of the recent sessions is shown in their place, with 再試行', async () => {
  await control(env.service, {
    users: { mio: { hasUsername: true, username: 'mio' } },
    seed: { sessions: [{ owner: 'mio', id: 'recent-1', title: '週次定例の振り返り' }] },
  });
  const native = await signedIn('mio');
  await withBrowser(native, async (page) => {
    await walkFailedReads(page, {
      screen: 'home',
      path: '/sessions',
      open: async (p) => {
        await p.goto(`${env.site.origin}/`);
        const home = p.getByTestId('home');
        await home.waitFor();
        return home;
      },
      title: '最近のセッションを読み込めませんでした',
      empty: 'セッションがありません',
      content: '週次定例の振り返り',
    });
  });
});
