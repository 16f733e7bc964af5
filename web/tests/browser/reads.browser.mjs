// The table of failed reads: every read of the backend a screen makes, against every way
// a read fails (500, 404, a 200 HTML page, a 200 body that is not JSON, a dropped
// connection, no answer until the bound). One page per screen, its clock installed so
// the bound can be reached; the stand-in's fault switched per cell. Each cell shows the
// failure in place with 再試行, and 再試行 brings the data back (failedReads.mjs).
import { control, env, signedIn, test, withBrowser } from './harness.mjs';
import { walkReadTable } from './failedReads.mjs';

const TITLE = '読み取り表の会議';
const OTHER = '読み取り表の別会議';

const EMPTY_FOLDER = '読み取り表の空フォルダ';
const OLDEST = '読み取り表の最古の会議';
const DAY = 86_400_000;
/** Sessions enough for a second page of the library (100 a page): the oldest is on it. */
const twoPages = (uid) => [
  ...Array.from({ length: 100 }, (_, i) => ({ owner: uid, id: `${uid}-p${i}`, title: `読み取り表の過去${i}`, createdAt: new Date(Date.now() - (i + 2) * DAY).toISOString() })),
  { owner: uid, id: `${uid}-oldest`, title: OLDEST, createdAt: new Date(Date.now() - 400 * DAY).toISOString() },
];

async function account(uid, folders = [], more = []) {
  await control(env.service, {
    users: { [uid]: { hasUsername: true, username: uid } },
    seed: {
      folders,
      sessions: [
        { owner: uid, id: `${uid}-a`, title: TITLE, createdAt: new Date(Date.now() - 3_600_000).toISOString(), durationSec: 600 },
        { owner: uid, id: `${uid}-b`, title: OTHER, createdAt: new Date(Date.now() - 7_200_000).toISOString(), durationSec: 300 },
        ...more,
      ],
    },
  });
  return signedIn(uid);
}

/** Opens the page once, its clock installed first. */
async function load(page) {
  await page.clock.install();
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
}

/** Shows a section anew (another section, then it): its reads run again. */
const section = (key, away = key === '1' ? '7' : '1') => async (page) => {
  await page.keyboard.press('Escape');
  await page.keyboard.press(`Control+${away}`);
  await page.keyboard.press(`Control+${key}`);
};

test('the sections: home, library, calendar, insights, TODO and settings, each read against each failure', async () => {
  const native = await account('tbl', [{ owner: 'tbl', id: 'tbl-empty', name: EMPTY_FOLDER }], twoPages('tbl'));
  let added = 0;
  await withBrowser(native, async (page) => {
    await load(page);
    const text = (t) => (p) => p.getByText(t);
    await walkReadTable(page, {
      screen: 'home',
      show: section('1'),
      reads: [{ path: '/sessions', title: '最近のセッションを読み込めませんでした', content: text(TITLE) }],
    });
    await walkReadTable(page, {
      screen: 'library',
      show: section('2'),
      reads: [
        { path: '/sessions', title: 'セッションを読み込めませんでした', content: (p) => p.getByTestId('library-wide').getByText(TITLE) },
        {
          // The next page: told where its button was, the rows read before kept.
          path: '/sessions',
          title: '続きを読み込めませんでした',
          prepare: async (p) => {
            await section('2')(p);
            await p.getByTestId('library-wide').getByText(TITLE).waitFor();
          },
          via: async (p) => {
            const more = p.getByTestId('library-wide').getByRole('button', { name: 'さらに読み込む' });
            await more.scrollIntoViewIfNeeded();
            await more.click();
          },
          content: (p) => p.getByTestId('library-wide').getByText(OLDEST),
        },
        // The folders: an empty folder is still there once they are read again.
        { path: '/folders', title: 'フォルダを読み込めませんでした', content: (p) => p.getByTestId('directory-panel').getByText(EMPTY_FOLDER) },
        { path: '/folders/tbl-empty/sessions', title: 'フォルダを読み込めませんでした', content: (p) => p.getByTestId('directory-panel').getByText(EMPTY_FOLDER) },
        {
          // A session's folder is read once: each cell lists a session not seen before.
          path: 're:^/sessions/[^/]+/organization$',
          title: 'フォルダを読み込めませんでした',
          via: async (p) => {
            added += 1;
            await control(env.service, { seed: { sessions: [{ owner: 'tbl', id: `tbl-new-${added}`, title: `読み取り表の追加${added}` }] } });
            await section('2')(p);
          },
          content: (p) => p.getByTestId('library-wide').getByText(`読み取り表の追加${added}`),
        },
      ],
    });
    await walkReadTable(page, {
      screen: 'calendar',
      show: section('4'),
      reads: [{ path: '/sessions', title: 'カレンダーを読み込めませんでした', content: (p) => p.getByTestId('month-heading') }],
    });
    await walkReadTable(page, {
      screen: 'insights',
      show: section('5'),
      reads: [
        { path: '/sessions', title: 'インサイトを読み込めませんでした', content: text('今月のセッション') },
        { path: '/usage/analytics/me/timeline', title: '録音の推移を読み込めませんでした' },
        { path: '/analytics/quiz', title: 'テスト分析を読み込めませんでした' },
      ],
    });
    await walkReadTable(page, {
      screen: 'todo',
      show: section('6'),
      reads: [
        { path: '/todos', title: 'TODO取得に失敗しました', content: text('TODOがありません') },
        { path: '/todos/stats', title: 'TODOの件数を読み込めませんでした' },
        { path: '/todos/candidates', title: 'TODO候補を読み込めませんでした' },
      ],
    });
    await walkReadTable(page, {
      screen: 'settings',
      show: section('8'),
      reads: [{ path: '/users/me/profile', title: 'AIカスタム指示を読み込めませんでした' }],
    });
  });
});

test('the session detail and the search palette, each read against each failure', async () => {
  const uid = 'tbd';
  const native = await account(uid);
  await withBrowser(native, async (page) => {
    await load(page);
    const pane = page.getByTestId('detail-pane');
    // The detail anew: the other session, then this one (its reads run again), on `tab`.
    const reopen = (tab) => async (p) => {
      await p.keyboard.press('Escape');
      await p.keyboard.press('Control+2');
      // The library is wide, or narrow beside an open session.
      await p.locator(`[data-session-id="${uid}-b"]`).first().click();
      await pane.getByRole('heading', { level: 1, name: OTHER }).waitFor();
      await p.locator(`[data-session-id="${uid}-a"]`).first().click();
      if (tab) {
        await pane.getByRole('heading', { level: 1, name: TITLE }).waitFor();
        await pane.getByRole('tab', { name: tab }).click();
      }
    };
    await walkReadTable(page, {
      screen: 'detail',
      show: reopen(null),
      reads: [
        { path: `/sessions/${uid}-a`, title: 'セッションを開けませんでした', content: () => pane.getByRole('heading', { level: 1, name: TITLE }) },
        { path: `/sessions/${uid}-a/artifacts/summary_v2`, title: '要約を読み込めませんでした', via: reopen('要約'), content: () => pane.getByTestId('summary-offer') },
        { path: `/sessions/${uid}-a/turns`, title: '文字起こしを読み込めませんでした', via: reopen('文字起こし') },
        { path: `/sessions/${uid}-a/artifacts/quiz`, title: 'テストを読み込めませんでした', via: reopen('テスト'), content: () => pane.getByText('テストがまだ作成されていません') },
        { path: `/sessions/${uid}-a/image_notes`, title: '画像の取得に失敗しました', via: reopen('メモ') },
        { path: `/sessions/${uid}-a/audio`, title: '音声を読み込めませんでした', content: () => pane.getByTestId('player-status') },
        {
          // The existing link, read as the share menu opens: none is made while it cannot be read.
          path: `/sessions/${uid}-a/share_link`,
          title: '公開リンクを読み込めませんでした',
          via: async (p) => {
            await reopen(null)(p);
            await pane.getByRole('heading', { level: 1, name: TITLE }).waitFor();
            await pane.getByRole('button', { name: 'その他' }).click();
            await p.getByRole('menuitem', { name: '共有' }).click();
          },
          content: (p) => p.getByTestId('share-popover').getByRole('menuitem', { name: /リンクをコピー/ }).and(p.locator(':enabled')),
        },
      ],
    });
    await walkReadTable(page, {
      screen: 'search',
      show: async (p) => {
        await p.keyboard.press('Escape');
        await p.keyboard.press('Escape');
        await p.keyboard.press('Control+k');
        const box = p.getByRole('textbox', { name: 'セッションを検索' });
        await box.fill('');
        await box.fill('読み取り表');
      },
      // The primary route, and the older one a 404 of the primary falls back to.
      reads: [{ path: 're:^/(search/sessions|sessions/search)$', title: '検索できませんでした', content: (p) => p.getByRole('option').filter({ hasText: TITLE }) }],
    });
  });
});

test('the chat: its candidates and the session picker, each read against each failure', async () => {
  const native = await account('tbc');
  await withBrowser(native, async (page) => {
    await load(page);
    const panel = page.getByTestId('chat-context');
    const picker = page.getByTestId('session-picker');
    const field = page.getByRole('textbox', { name: '質問' });
    // The picker anew: closed, then opened from the context panel.
    const pick = async (p) => {
      await p.keyboard.press('Escape');
      await section('3')(p);
      await panel.getByRole('button', { name: '変更' }).click();
      await picker.waitFor();
    };
    await walkReadTable(page, {
      screen: 'chat',
      show: section('3'),
      reads: [
        // The newest sessions, the candidates before anything is typed.
        { path: '/sessions', title: '候補セッションを読み込めませんでした', content: () => panel.getByTestId('chat-candidates').getByText(TITLE) },
        {
          // The search the candidates fall back on while the question is typed (no suggestion for it).
          path: 're:^/(search/sessions|sessions/search)$',
          title: '候補セッションを読み込めませんでした',
          via: async (p) => {
            await section('3')(p);
            await field.fill('');
            await field.fill('どれにも当たらない質問');
            await p.waitForTimeout(100);
            await p.clock.fastForward(600);
          },
        },
        { path: '/sessions', title: '最近のセッションを読み込めませんでした', via: pick, content: () => picker.getByText(TITLE) },
        {
          path: 're:^/(search/sessions|sessions/search)$',
          title: '検索できませんでした',
          via: async (p) => {
            await pick(p);
            await picker.getByRole('textbox', { name: 'セッションを検索' }).fill('読み取り表');
            await p.waitForTimeout(100);
            await p.clock.fastForward(400);
          },
          content: () => picker.getByRole('button', { name: new RegExp(TITLE) }),
        },
      ],
    });
  });
});
