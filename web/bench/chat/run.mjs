// The chat's cost of a streamed answer: 2,000 tokens at 200 a second delivered as
// `chat-stream` events to the built page in Chromium, against appending the same tokens
// to a plain text node at the same rate in the same browser. Rounds alternate between
// the two; medians are printed: the page's main-thread CPU time and task time per token
// (all its tasks: script, style, layout, paint, from a trace) and the long tasks (over
// 50 ms) of the rounds.
//
// Usage: node bench/chat/run.mjs [--rounds N]   (or npm run bench:chat in web/)
//   --short: one round of 200 tokens (checks that it runs)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildPage, control, createNative, env, openBrowser, servePage, startService } from '../../tests/browser/harness.mjs';

const SHORT = process.argv.includes('--short');
const TOKENS = SHORT ? 200 : 2000;
const INTERVAL_MS = 5; // 200 tokens a second
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROUNDS = arg('--rounds', SHORT ? 1 : 5);

// An answer as the backend streams it: a few characters a token, lines of Markdown.
function tokens() {
  const lines = ['## 会議のまとめ', '- **決定事項**: 来週の金曜にリリースする', '1. 仕様書を更新する', '> 補足: 数字は暫定です', '本日の議論では予算と日程について話し合いました。'];
  const text = Array.from({ length: 400 }, (_, i) => lines[i % lines.length]).join('\n');
  const out = [];
  for (let at = 0; out.length < TOKENS; at = (at + 3) % (text.length - 3)) out.push(text.slice(at, at + 3));
  return out;
}

// Delivers the tokens from a page-side timer and gathers the long tasks meanwhile.
async function stream(page, deliver) {
  return page.evaluate(async ({ list, interval, deliverName }) => {
    const long = [];
    const observer = new PerformanceObserver((l) => {
      for (const e of l.getEntries()) long.push(e.duration);
    });
    observer.observe({ type: 'longtask' });
    await new Promise((resolve) => {
      let i = 0;
      const timer = setInterval(() => {
        window[deliverName](list[i++]);
        if (i === list.length) {
          clearInterval(timer);
          resolve();
        }
      }, interval);
    });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
    observer.disconnect();
    return long;
  }, { list: deliver.tokens, interval: INTERVAL_MS, deliverName: deliver.name });
}

// The work on the streaming page's main thread, from a trace of the stream: the CPU
// time of its tasks (what the work costs, whatever else the machine runs) and their wall
// time (which a busy machine stretches), in µs. The page in front is the renderer main
// thread with the most work; the other page idles meanwhile.
async function traced(cdp, run) {
  const events = [];
  const onData = ({ value }) => events.push(...value);
  cdp.on('Tracing.dataCollected', onData);
  await cdp.send('Tracing.start', { categories: '__metadata,toplevel,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  const result = await run();
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', onData);
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'ThreadControllerImpl::RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    const t = byThread.get(`${e.pid}:${e.tid}`) ?? { cpu: 0, wall: 0 };
    t.cpu += e.tdur ?? 0;
    t.wall += e.dur ?? 0;
    byThread.set(`${e.pid}:${e.tid}`, t);
  }
  const busiest = [...byThread.values()].sort((a, b) => b.cpu - a.cpu)[0] ?? { cpu: 0, wall: 0 };
  return { ...result, ...busiest };
}

async function measure(page, cdp, deliver) {
  const r = await traced(cdp, async () => ({ long: await stream(page, deliver) }));
  return { cpuUs: r.cpu / TOKENS, taskUs: r.wall / TOKENS, long: r.long };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-bench-web-'));
  env.service = await startService();
  let browser;
  try {
    await buildPage(path.join(work, 'dist'));
    env.site = await servePage(path.join(work, 'dist'), env.service.port);
    await control(env.service, { users: { bench: { hasUsername: true, username: 'bench' } } });
    // The streaming command never answers: the answer is whatever the bench delivers.
    const native = createNative(env.service, { commands: { api_stream_post: () => new Promise(() => undefined) } });
    await native.signIn('bench');
    browser = await openBrowser(native, [env.site.origin]);
    const chat = browser.page;
    await chat.goto(`${env.site.origin}/`);
    await chat.getByTestId('app-shell').waitFor();
    await native.deliver('menu-event', 'nav_ai');
    const field = chat.getByRole('textbox', { name: '質問' });
    const plain = await browser.context.newPage();
    await plain.setContent('<!doctype html><meta charset="utf-8"><div id="answer" style="white-space:pre-wrap;font:14px sans-serif"></div>');
    await plain.evaluate(() => {
      const node = document.createTextNode('');
      document.getElementById('answer').appendChild(node);
      window.benchAppend = (t) => node.appendData(t);
    });
    await chat.evaluate(() => {
      window.benchToken = (text) => window.__tessaranDeliver('chat-stream', { type: 'token', text });
    });
    const cdp = { chat: await browser.context.newCDPSession(chat), plain: await browser.context.newCDPSession(plain) };

    const list = tokens();
    const results = { chat: [], plain: [] };
    const runs = {
      plain: async () => {
        await plain.bringToFront();
        await plain.evaluate(() => (document.getElementById('answer').firstChild.data = ''));
        results.plain.push(await measure(plain, cdp.plain, { tokens: list, name: 'benchAppend' }));
      },
      chat: async (round) => {
        await chat.bringToFront();
        if (round > 0) await chat.getByRole('button', { name: 'リセット' }).click();
        await field.fill(`質問 ${round + 1}`);
        await field.press('Enter');
        await chat.getByRole('status', { name: '応答を待っています' }).waitFor();
        results.chat.push(await measure(chat, cdp.chat, { tokens: list, name: 'benchToken' }));
        await chat.evaluate(() => window.__tessaranDeliver('chat-stream', { type: 'done' }));
        await chat.getByRole('status', { name: '応答を待っています' }).waitFor({ state: 'detached' });
      },
    };
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of round % 2 ? ['chat', 'plain'] : ['plain', 'chat']) await runs[kind](round);
    }

    const m = (rs, key) => median(rs.map((r) => r[key]));
    const row = (name, rs) => {
      const long = rs.flatMap((r) => r.long);
      return `${name.padEnd(20)} ${m(rs, 'cpuUs').toFixed(1).padStart(7)} µs CPU/token  ${m(rs, 'taskUs').toFixed(1).padStart(7)} µs task time/token   long tasks: ${long.length} (longest ${long.length ? Math.max(...long).toFixed(0) : 0} ms)`;
    };
    console.log(`${TOKENS} tokens at ${1000 / INTERVAL_MS}/s, ${ROUNDS} alternated rounds, medians; main thread of each page`);
    console.log(row('chat (AiChatPage)', results.chat));
    console.log(row('plain text node', results.plain));
    console.log(`ratio chat / plain: CPU ${(m(results.chat, 'cpuUs') / m(results.plain, 'cpuUs')).toFixed(2)}, task time ${(m(results.chat, 'taskUs') / m(results.plain, 'taskUs')).toFixed(2)}`);
    console.log(`per round (chat µs CPU/token): ${results.chat.map((r) => r.cpuUs.toFixed(1)).join(', ')}`);
    console.log(`per round (plain µs CPU/token): ${results.plain.map((r) => r.cpuUs.toFixed(1)).join(', ')}`);
  } finally {
    await browser?.close();
    env.site?.server.close();
    env.service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
