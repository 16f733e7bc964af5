// Benchmark of the transcript tab's turn list with 10,000 turns against a plain list of
// the same rows: the time to the first painted rows, and scrolling from top to bottom
// in 300 painted steps; long tasks (over 50 ms) of each. Rounds alternate which list
// goes first, each in a fresh page; medians are reported. The same for the tab showing
// a 45-minute session's stored text (300,000 characters) against one plain paragraph of
// it (goal: no task over 100 ms, so no frame that long).
// Usage: node bench/transcript/run.mjs [--rounds N] [--short]
//   --short: one round of 30 scroll steps (checks that it runs)
import path from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { servePage, webDir } from '../../tests/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const SHORT = process.argv.includes('--short');
const ROUNDS = arg('--rounds', SHORT ? 1 : 7);
const STEPS = SHORT ? 30 : 300;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const f = (n) => n.toFixed(1);
const loadNote = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${availableParallelism()} CPUs`;
const loadBefore = loadNote();

const work = mkdtempSync(path.join(tmpdir(), 'tessaran-bench-transcript-'));
const dist = path.join(work, 'dist');
await build({
  root: webDir,
  configFile: path.join(webDir, 'vite.config.ts'),
  logLevel: 'error',
  build: { outDir: dist, emptyOutDir: true, rolldownOptions: { input: { bench: path.join(here, 'index.html') } } },
});
const site = await servePage(dist, 0);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const results = { list: [], plain: [], text: [], paragraph: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    const pairs = [['list', 'plain'], ['text', 'paragraph']];
    for (const kind of pairs.flatMap((p) => (round % 2 ? [...p].reverse() : p))) {
      const page = await browser.newPage({ viewport: { width: 900, height: 800 } });
      await page.goto(`${site.origin}/bench/transcript/index.html`);
      await page.waitForSelector('body[data-ready="true"]');
      const mount = await page.evaluate((k) => window.__turnBench.mount(k), kind);
      const scroll = await page.evaluate((n) => window.__turnBench.scroll(n), STEPS);
      results[kind].push({ mount, scroll });
      await page.close();
    }
  }
} finally {
  await browser.close();
  site.server.close();
  rmSync(work, { recursive: true, force: true });
}

const summary = (kind) => {
  const r = results[kind];
  const steps = r.flatMap((x) => x.scroll.stepMs);
  const long = r.flatMap((x) => [...x.mount.longTasks, ...x.scroll.longTasks]);
  const longest = (xs) => (xs.length ? Math.max(...xs) : 0);
  return {
    longestMount: longest(r.flatMap((x) => x.mount.longTasks)),
    longestScroll: longest(r.flatMap((x) => x.scroll.longTasks)),
    firstRender: median(r.map((x) => x.mount.ms)),
    ready: median(r.map((x) => x.mount.readyMs)),
    mountLong: r.flatMap((x) => x.mount.longTasks).length / r.length,
    scrollLong: r.flatMap((x) => x.scroll.longTasks).length / r.length,
    scroll: median(r.map((x) => x.scroll.ms)),
    stepP95: pct(steps, 0.95),
    stepMax: Math.max(...steps),
    longestTask: long.length ? Math.max(...long) : 0,
    longTasks: long.filter((d) => d > 50).length / r.length,
  };
};
const list = summary('list');
const plain = summary('plain');
console.log(`10,000 turns, ${ROUNDS} rounds, medians (ms); ${loadBefore} before, ${loadNote()} after`);
console.log(`                 first render   scroll (${STEPS} steps)   step p95   step max   longest task   long tasks/round`);
for (const [name, s] of [['turn list', list], ['plain list', plain]]) {
  console.log(`${name.padEnd(16)} ${f(s.firstRender).padStart(12)}   ${f(s.scroll).padStart(18)}   ${f(s.stepP95).padStart(8)}   ${f(s.stepMax).padStart(8)}   ${f(s.longestTask).padStart(12)}   ${f(s.longTasks).padStart(16)}`);
}
console.log(`ratio turn list / plain list: first render ${(list.firstRender / plain.firstRender).toFixed(2)}x, scroll ${(list.scroll / plain.scroll).toFixed(2)}x (goal ≤ 1.5x)`);
console.log(`turn list: all rows counted after ${f(list.ready)} ms; long tasks per round while mounting ${f(list.mountLong)} (longest ${f(list.longestMount)} ms), while scrolling ${f(list.scrollLong)} (longest ${f(list.longestScroll)} ms)`);
const text = summary('text');
const paragraph = summary('paragraph');
console.log(`300,000 characters of stored text, ${ROUNDS} rounds, medians (ms)`);
console.log(`                 first render   scroll (${STEPS} steps)   step p95   step max   longest task   long tasks/round`);
for (const [name, s] of [['the tab', text], ['one paragraph', paragraph]]) {
  console.log(`${name.padEnd(16)} ${f(s.firstRender).padStart(12)}   ${f(s.scroll).padStart(18)}   ${f(s.stepP95).padStart(8)}   ${f(s.stepMax).padStart(8)}   ${f(s.longestTask).padStart(12)}   ${f(s.longTasks).padStart(16)}`);
}
console.log(`the tab's text: longest task ${f(text.longestTask)} ms (goal at most 100 ms: ${text.longestTask <= 100 ? 'met' : 'not met'}), first render ${(text.firstRender / paragraph.firstRender).toFixed(2)}x one paragraph`);
console.log(`turn list: ${list.longestTask > 50
  ? `a long task of ${f(list.longestTask)} ms (longest while mounting ${f(list.longestMount)}, while scrolling ${f(list.longestScroll)})`
  : 'no long task over 50 ms'}`);
