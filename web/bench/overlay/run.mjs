// Benchmark: the overlay page during a recording, fed with the native side's events
// at the production rates (levels 10/s per source, state 5/s, elapsed 2/s).
//   CPU: main-thread task time per second of the page, in rounds that alternate the
//   hidden overlay (nothing drawn), the compact command bar (the reference), and the
//   expanded panel with the level orb; medians of the rounds. Goal: the expanded
//   panel at most 3x the compact bar.
//   Soak: one hour of those events delivered accelerated, the JS heap after a forced
//   garbage collection at the start and at the end.
// Usage: node bench/overlay/run.mjs [--rounds N] [--seconds S] [--soak-seconds S] [--short]
//   --short: one round of a second and a minute's soak (checks that it runs).
import path from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { buildPage, createNative, openBrowser, servePage, startService } from '../../tests/browser/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const SHORT = process.argv.includes('--short');
const ROUNDS = arg('--rounds', SHORT ? 1 : 5);
const SECONDS = arg('--seconds', SHORT ? 1 : 4);
const SOAK_SECONDS = arg('--soak-seconds', SHORT ? 60 : 3600);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const STATE = { isRecording: true, isPaused: false, elapsedMs: 0, chunkCount: 0, mode: 'ondevice', sessionMode: 'meeting', meetingTitle: '', translationLanguage: null };

// In the page: the native side's events at the production rates, on real timers.
function feed({ seconds, state }) {
  return new Promise((resolve) => {
    const d = window.__tessaranDeliver;
    let t = 0;
    const level = () => ({ rms: 0.05, peak: 0.2, db: -40 + 25 * Math.abs(Math.sin(t / 7)) });
    const timers = [
      setInterval(() => { t++; d('audio-level-mic', level()); d('audio-level-system', level()); }, 100),
      setInterval(() => d('overlay-sync-state', { ...state, elapsedMs: t * 100 }), 200),
      setInterval(() => d('recording-elapsed', t * 100), 500),
    ];
    setTimeout(() => { for (const x of timers) clearInterval(x); resolve(); }, seconds * 1000);
  });
}

// In the page: `seconds` of events delivered as fast as the page takes them,
// yielding every simulated second so that the views render.
async function soak({ seconds, state }) {
  const d = window.__tessaranDeliver;
  let text = '';
  for (let s = 0; s < seconds; s++) {
    for (let k = 0; k < 10; k++) {
      const ms = s * 1000 + k * 100;
      const db = -40 + 25 * Math.abs(Math.sin(ms / 700));
      d('audio-level-mic', { rms: 0.05, peak: 0.2, db });
      d('audio-level-system', { rms: 0.05, peak: 0.2, db: db - 6 });
      if (k % 2 === 0) d('overlay-sync-state', { ...state, elapsedMs: ms });
      if (k % 5 === 0) d('recording-elapsed', ms);
    }
    // The live text grows and is cut back as a recogniser's partial would be.
    text = text.length > 400 ? '' : `${text}発言${s}。`;
    d('stt-transcript', { type: 'partial', text, source: 'ondevice' });
    await new Promise((r) => setTimeout(r, 0));
  }
}

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-bench-'));
  const dist = path.join(work, 'dist');
  await buildPage(dist);
  const service = await startService();
  const site = await servePage(dist, service.port);
  let b = null;
  try {
    const native = createNative(service, {});
    b = await openBrowser(native, [site.origin], { args: ['--enable-precise-memory-info'] });
    const { page } = b;
    await page.setViewportSize({ width: 540, height: 560 });
    await page.goto(`${site.origin}/index.html?view=overlay#overlay`);
    await page.getByTestId('overlay-app').waitFor({ state: 'attached' });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

    const modes = {
      hidden: async () => page.evaluate(() => window.__tessaranDeliver('overlay-set-mode', 'hidden')),
      compact: async () => page.evaluate(() => window.__tessaranDeliver('overlay-set-mode', 'compact')),
      orb: async () => page.evaluate(() => window.__tessaranDeliver('overlay-set-mode', 'expanded')),
    };
    await page.evaluate((s) => window.__tessaranDeliver('overlay-sync-state', s), STATE);
    const order = Object.keys(modes);
    const cpu = Object.fromEntries(order.map((k) => [k, []]));
    for (let r = 0; r < ROUNDS; r++) {
      const rotated = [...order.slice(r % order.length), ...order.slice(0, r % order.length)];
      for (const k of rotated) {
        await modes[k]();
        if (k === 'orb') await page.getByRole('img', { name: '音声レベル' }).waitFor();
        await page.evaluate(() => new Promise((res) => setTimeout(res, 300)));
        const before = await taskSeconds();
        const t0 = Date.now();
        await page.evaluate(feed, { seconds: SECONDS, state: STATE });
        const used = (await taskSeconds()) - before;
        // The round counts only if its view stayed up through the feed.
        if (k === 'orb' && (await page.getByRole('img', { name: '音声レベル' }).count()) !== 1) throw new Error('the level orb went away during the round');
        if (k === 'compact' && !(await page.getByTitle('停止して保存').count())) throw new Error('the command bar went away during the round');
        cpu[k].push((used / ((Date.now() - t0) / 1000)) * 100);
      }
    }

    // Soak: expanded with the orb and the growing transcript.
    await modes.orb();
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    await page.evaluate(soak, { seconds: 60, state: STATE });
    const start = await heap();
    const t0 = Date.now();
    await page.evaluate(soak, { seconds: SOAK_SECONDS, state: STATE });
    const end = await heap();

    const cpuMedian = Object.fromEntries(order.map((k) => [k, Number(median(cpu[k]).toFixed(2))]));
    console.log(JSON.stringify({
      rounds: ROUNDS,
      secondsPerRound: SECONDS,
      cpuPercentOfOneCore: cpuMedian,
      ratioToHidden: { compact: Number((cpuMedian.compact / cpuMedian.hidden).toFixed(2)), orb: Number((cpuMedian.orb / cpuMedian.hidden).toFixed(2)) },
      expandedToCompact: Number((cpuMedian.orb / cpuMedian.compact).toFixed(2)),
      expandedWithinThreeTimesCompact: cpuMedian.orb <= 3 * cpuMedian.compact,
      load: loadavg().map((x) => Number(x.toFixed(2))),
      soak: {
        simulatedSeconds: SOAK_SECONDS,
        events: SOAK_SECONDS * (20 + 5 + 2 + 1),
        wallSeconds: Number(((Date.now() - t0) / 1000).toFixed(1)),
        heapStartMB: Number((start / 2 ** 20).toFixed(2)),
        heapEndMB: Number((end / 2 ** 20).toFixed(2)),
        heapGrowthMB: Number(((end - start) / 2 ** 20).toFixed(2)),
        withinFiveMB: end - start <= 5 * 2 ** 20,
      },
    }, null, 2));
  } finally {
    await b?.close();
    service.child.kill();
    site.server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
