// Browser tests of the built page: every `tests/browser/<feature>.browser.mjs`.
// Usage: node tests/browser/run.mjs [--screenshots DIR] [--only FEATURE[,FEATURE]] [--part K/N] [--workers N]
//
// `--part K/N` runs the K-th of N parts of the tests: the tests sorted by name, every
// N-th from the K-th on, so that the N parts together run each test once.
// The page is built while the workers start: worker processes, each with a stand-in
// service, a site server and a Chromium of its own (a test resets its worker's stand-in
// and gets a fresh browser context), taking the next test from this process when one is
// done, the longest first by the durations of the last run (DIR/durations.json). The
// build names the first worker's stand-in as its "dev" backend, so a test registered
// with { devBackend: true } runs there.
//
// A run stopped from outside leaves nothing running: on SIGINT, SIGTERM or SIGHUP, or
// once the process that started it is gone, the runner ends its workers and its
// stand-in and removes its build; a worker ends (its Chromium, site and stand-in
// closed) on those signals and once its runner is gone. With TESSARAN_HOLD_UNDER_WAY
// set, each worker holds at its first test, running nothing, until it is stopped.
import path from 'node:path';
import { fork } from 'node:child_process';
import { availableParallelism, tmpdir } from 'node:os';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { buildPage, closeBrowser, ensureDir, env, repoDir, servePage, startBrowser, startService, tests } from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const only = arg('--only')?.split(',');
const part = (() => {
  const given = arg('--part');
  if (given === undefined) return null;
  const m = /^(\d+)\/(\d+)$/.exec(given);
  if (!m || Number(m[1]) < 1 || Number(m[1]) > Number(m[2])) throw new Error(`--part ${given}: not K/N with 1 <= K <= N`);
  return { k: Number(m[1]), n: Number(m[2]) };
})();

async function loadTests() {
  const features = readdirSync(here).filter((f) => f.endsWith('.browser.mjs')).map((f) => f.slice(0, -'.browser.mjs'.length)).sort();
  for (const f of features) {
    if (only && !only.includes(f)) continue;
    const before = tests.length;
    await import(pathToFileURL(path.join(here, `${f}.browser.mjs`)).href);
    for (const t of tests.slice(before)) t.name = `${f}: ${t.name}`;
  }
  if (part) {
    const mine = new Set(tests.map((t) => t.name).sort().filter((_, i) => i % part.n === part.k - 1));
    const kept = tests.filter((t) => mine.has(t.name));
    tests.splice(0, tests.length, ...kept);
  }
}

const SIGNALS = { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 };

// Calls `end(signal)` once on the signals that stop a run, and `end()` once the process
// that started this one is gone (this one was handed to another parent).
function onStop(end) {
  let once = (why) => {
    once = () => undefined;
    end(why);
  };
  for (const signal of Object.keys(SIGNALS)) process.on(signal, () => once(signal));
  // Output nobody reads any more (the run's reader was killed) is not a failure.
  for (const out of [process.stdout, process.stderr]) out.on('error', () => undefined);
  const parent = process.ppid;
  setInterval(() => process.ppid !== parent && once(), 200).unref();
}

/** The exit code of a process stopped by `signal` (none: its parent went). */
const stoppedCode = (signal) => (signal ? 128 + SIGNALS[signal] : 1);

// A worker: its stand-in (the one given, or its own), site and Chromium; runs the tests it is sent.
async function worker() {
  // Ends with its runner: told to, on a signal, once its channel closes or its runner is gone.
  let ended = false;
  const end = async (code) => {
    if (ended) return;
    ended = true;
    // Chromium at most 5 s to close; this process's end kills what is left of it.
    await Promise.race([closeBrowser().catch(() => undefined), new Promise((r) => setTimeout(r, 5000))]);
    env.site?.server.close();
    env.service?.child?.kill('SIGTERM');
    process.exit(code);
  };
  onStop((signal) => end(stoppedCode(signal)));
  process.on('disconnect', () => end(1));
  env.shotDir = arg('--screenshots');
  await loadTests();
  const given = arg('--service');
  env.service = given ? { origin: given, port: Number(new URL(given).port) } : await startService();
  env.site = await servePage(arg('--dist'), env.service.port);
  await startBrowser();
  process.on('message', async ({ run }) => {
    if (run === undefined) {
      await end(0);
      return;
    }
    // Held with its Chromium up until stopped (the check that a stopped run leaves nothing).
    if (process.env.TESSARAN_HOLD_UNDER_WAY) {
      console.log(`[hold] browser worker ${process.pid} has its Chromium and a test: held until the run is stopped`);
      return;
    }
    const t = tests[run];
    const start = Date.now();
    let failure = null;
    try {
      await fetch(`${env.service.origin}/__control/reset`, { method: 'POST' });
      await t.fn();
    } catch (e) {
      failure = String(e?.stack ?? e).split('\n').join('\n  ');
    }
    if (!ended) process.send({ run, failure, ms: Date.now() - start });
  });
  process.send({ ready: true });
}

/** The page built into `dist` by a process of its own (`--build-page`): it and its end. */
function buildApart(dist) {
  const child = fork(path.join(here, 'run.mjs'), ['--build-page', dist], { stdio: 'inherit' });
  const done = new Promise((resolve, reject) =>
    child.on('exit', (code, signal) => (code === 0 ? resolve() : reject(new Error(`the page's build ended with ${code ?? signal}`)))),
  );
  return { child, done };
}

/** The tests' durations of the last run in `file` (name → ms); none when it is missing. */
function lastDurations(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return {};
  }
}

async function main() {
  env.shotDir = ensureDir(
    arg('--screenshots') ? path.resolve(arg('--screenshots')) : process.env.TESSARAN_WEB_SCREENSHOTS || path.join(repoDir, 'build-web', 'screenshots'),
  );
  await loadTests();
  const count = Math.max(1, Math.min(tests.length, Number(arg('--workers') ?? process.env.TESSARAN_BROWSER_WORKERS ?? Math.ceil(availableParallelism() / 2))));
  // A part's durations apart (parts may run at once).
  const durationsFile = path.join(env.shotDir, part ? `durations-${part.k}of${part.n}.json` : 'durations.json');
  const last = lastDurations(durationsFile);
  const durations = {};
  const workers = [];
  let work = null;
  let service = null;
  let builder = null;
  // Stopped from outside: the workers first (each closes its Chromium), at most 10 s;
  // the page's builder is ended before its folder goes, so that nothing writes there after.
  onStop(async (signal) => {
    console.log(`stopped: ${signal ?? 'the process that started the run is gone'}`);
    const running = workers.filter((w) => w.exitCode === null && w.signalCode === null);
    for (const w of running) w.kill('SIGTERM');
    if (builder) running.push(builder.child);
    builder?.child.kill('SIGKILL');
    await Promise.race([Promise.all(running.map((w) => w.exitCode !== null || w.signalCode !== null || new Promise((r) => w.once('exit', r)))), new Promise((r) => setTimeout(r, 10000))]);
    service?.child.kill('SIGTERM');
    if (work) rmSync(work, { recursive: true, force: true });
    process.exit(stoppedCode(signal));
  });
  work = mkdtempSync(path.join(tmpdir(), 'tessaran-web-dist-'));
  const dist = path.join(work, 'dist');
  service = await startService();
  let passed = 0;
  let failed = 0;
  try {
    // The developer switch's "dev" backend is the stand-in too, on its own address.
    process.env.VITE_API_BASE_DEV = service.origin;
    builder = buildApart(dist);
    const built = builder.done;
    built.catch(() => undefined);
    // Tests that need the build's stand-in first, so the first worker takes them early;
    // then the longest first (a test the last run did not have counts as long).
    const length = (i) => last[tests[i].name] ?? Number.MAX_SAFE_INTEGER;
    const queue = tests.map((t, i) => i).sort((a, b) => Number(!!tests[b].devBackend) - Number(!!tests[a].devBackend) || length(b) - length(a));
    const next = (w) => {
      const at = queue.findIndex((i) => w === 0 || !tests[i].devBackend);
      return at < 0 ? undefined : queue.splice(at, 1)[0];
    };
    const ends = await Promise.allSettled(
      Array.from({ length: count }, (_, w) => new Promise((resolve, reject) => {
        const args = ['--worker', '--dist', dist, '--screenshots', env.shotDir, ...(only ? ['--only', only.join(',')] : []), ...(part ? ['--part', `${part.k}/${part.n}`] : []), ...(w === 0 ? ['--service', service.origin] : [])];
        const child = fork(path.join(here, 'run.mjs'), args, { stdio: 'inherit' });
        workers.push(child);
        let running;
        child.on('message', async (m) => {
          if (m.run !== undefined) {
            running = undefined;
            durations[tests[m.run].name] = m.ms;
            const took = `(${(m.ms / 1000).toFixed(1)} s)`;
            if (m.failure === null) {
              passed++;
              console.log(`ok - ${tests[m.run].name} ${took}`);
            } else {
              failed++;
              console.log(`not ok - ${tests[m.run].name} ${took}\n  ${m.failure}`);
            }
          }
          // No test before the page is built; a failed build ends the workers.
          running = await built.then(() => next(w), () => undefined);
          child.send({ run: running });
        });
        child.on('exit', (code) => {
          if (running !== undefined) {
            failed++;
            console.log(`not ok - ${tests[running].name}\n  the worker ended with ${code}`);
          }
          // Tests no other worker may take are lost with their worker.
          if (w === 0) for (let at; (at = queue.findIndex((i) => tests[i].devBackend)) >= 0; ) {
            failed++;
            console.log(`not ok - ${tests[queue.splice(at, 1)[0]].name}\n  not run: the first worker ended with ${code}`);
          }
          code === 0 ? resolve() : reject(new Error(`browser-test worker ${w} ended with ${code}`));
        });
      })),
    );
    await built;
    for (const e of ends) if (e.status === 'rejected') {
      failed++;
      console.log(`not ok - ${e.reason.message}`);
    }
  } catch (e) {
    failed++;
    console.log(`not ok - ${e.message}`);
  } finally {
    for (const w of workers) if (w.exitCode === null) w.kill('SIGTERM');
    service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
  writeFileSync(durationsFile, JSON.stringify({ ...last, ...durations }, null, 1));
  console.log(`screenshots: ${env.shotDir}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed || passed === 0 ? 1 : 0;
}

// The page's builder ends on a stop and once its runner is gone.
async function buildOnly() {
  onStop((signal) => process.exit(stoppedCode(signal)));
  await buildPage(arg('--build-page'));
  process.exit(0);
}

await (process.argv.includes('--worker') ? worker() : process.argv.includes('--build-page') ? buildOnly() : main());
