// Benchmark: the library with 2,000 sessions from the stand-in against a plain React
// list of the same rows filtered the same way, in one Chromium page, the two mounted
// in turn (alternating which goes first), medians over the rounds.
//   time from the data to the first painted list; from a click on a period filter and
//   from a key press in the search field to the next painted frame; the long tasks
//   (over 50 ms) while the list is scrolled from top to bottom.
// Usage: node bench/library/run.mjs [--rounds N] [--sessions N]
import path from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { buildPage, createNative, openBrowser, servePage, startService, webDir } from '../../tests/browser/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROUNDS = arg('--rounds', 7);
const SESSIONS = arg('--sessions', 2000);
// A brisk scroll: 240 frames of 250 px (about 700 rows of the library in four seconds).
const SCROLL_FRAMES = arg('--scroll-frames', 240);
const SCROLL_STEP = arg('--scroll-step', 250);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function seed(service) {
  const folders = ['週次PM定例', '講義ノート', '1on1', '採用面接', '顧客ヒアリング'].map((name, i) => ({ owner: 'bench', id: `f${i}`, name }));
  const now = Date.now();
  const sessions = Array.from({ length: SESSIONS }, (_, i) => ({
    owner: 'bench',
    id: `s-${String(i).padStart(5, '0')}`,
    title: `${['定例会議', '講義', '1on1', '面接', 'ヒアリング'][i % 5]} 第${i}回`,
    mode: ['meeting', 'lecture', 'meeting', 'interview', 'meeting'][i % 5],
    folderId: i % 7 === 0 ? null : `f${i % 5}`,
    durationSec: 600 + (i % 50) * 60,
    // About one session every two hours: the newest few dozen fall within seven days.
    createdAt: new Date(now - i * 7_200_000).toISOString(),
  }));
  const r = await fetch(`${service.origin}/__control`, { method: 'POST', body: JSON.stringify({ reset: true, seed: { folders, sessions } }) });
  if (!r.ok) throw new Error(`seed: ${r.status} ${await r.text()}`);
}

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-bench-'));
  const dist = path.join(work, 'dist');
  await buildPage(dist, { 'bench-library': path.join(webDir, 'bench/library/index.html') });
  const service = await startService();
  const site = await servePage(dist, service.port);
  const browser = { close: async () => undefined };
  try {
    await seed(service);
    const native = createNative(service);
    await native.signIn('bench');
    const b = await openBrowser(native, [site.origin]);
    browser.close = () => b.close();
    const { page } = b;
    await page.goto(`${site.origin}/bench/library/index.html`);
    await page.waitForSelector('body[data-ready="true"]');
    const loaded = await page.evaluate(() => window.__bench.load());
    if (loaded !== SESSIONS) throw new Error(`loaded ${loaded} sessions`);

    const results = { library: { mount: [], filter: [], key: [], longTasks: [], frames: [], rows: [] }, plain: { mount: [], filter: [], key: [], longTasks: [], frames: [], rows: [] } };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of round % 2 ? ['plain', 'library'] : ['library', 'plain']) {
        const r = results[kind];
        r.mount.push(await page.evaluate((k) => window.__bench.mount(k), kind));
        r.rows.push(await page.evaluate(() => window.__bench.rowsDrawn()));
        await page.evaluate(() => window.__bench.takeInputTimes());
        for (const name of ['7日', '全期間', '30日', '全期間']) await page.getByRole('button', { name, exact: true }).click();
        r.filter.push(...(await page.evaluate(() => window.__bench.takeInputTimes())));
        await page.getByRole('searchbox', { name: 'セッションを検索' }).click();
        await page.evaluate(() => window.__bench.takeInputTimes());
        await page.keyboard.type('abcd', { delay: 30 });
        r.key.push(...(await page.evaluate(() => window.__bench.takeInputTimes())));
        const scrolled = await page.evaluate(([f, px]) => window.__bench.scroll(f, px), [SCROLL_FRAMES, SCROLL_STEP]);
        r.longTasks.push(...scrolled.longTasks);
        r.frames.push(...scrolled.frameMs);
      }
    }
    const summary = {};
    for (const [kind, r] of Object.entries(results)) {
      summary[kind] = {
        firstListMs: +median(r.mount).toFixed(1),
        filterToListMs: +median(r.filter).toFixed(1),
        keyToFrameMs: +median(r.key).toFixed(1),
        rowsDrawn: median(r.rows),
        longTasksWhileScrolling: r.longTasks.length,
        longestTaskMs: r.longTasks.length ? +Math.max(...r.longTasks).toFixed(1) : 0,
        scrollFrameMs: { median: +median(r.frames).toFixed(1), p95: +[...r.frames].sort((a, b) => a - b)[Math.floor(r.frames.length * 0.95)].toFixed(1), max: +Math.max(...r.frames).toFixed(1) },
      };
    }
    const ratio = (k) => +(summary.library[k] / summary.plain[k]).toFixed(2);
    console.log(JSON.stringify({
      sessions: SESSIONS, rounds: ROUNDS, ...summary,
      ratio: { firstList: ratio('firstListMs'), filterToList: ratio('filterToListMs'), keyToFrame: ratio('keyToFrameMs') },
    }, null, 2));
  } finally {
    await browser.close();
    site.server.close();
    service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
