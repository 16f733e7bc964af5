// A test stopped from outside leaves nothing running. Runs CTest's browser suite
// (a part of it, web_browser_1) and one real-program test (a RecordingE2E case: X server, session
// bus, window manager, sound server, stand-in, the program) under a CTest of their
// own, each run in a session of its own and with a mark of its own in the
// environment; stops the run from outside once the test is under way, and fails
// when 10 s later a process of the run is still alive: one in the run's session or
// in a session one of its processes made, one that one of them started, or one
// that carries its mark (runOf). Each ends in every one of these ways:
//   timeout  CTest's own timeout of the test, which is held (TESSARAN_HOLD_UNDER_WAY:
//            the program case once its window shows, the browser workers at their
//            first test) so that it cannot end before the timeout
//   group    SIGTERM to the run's process group (as `timeout` and Ctrl+C send)
//   term     SIGTERM to the CTest process
//   kill     SIGKILL to the CTest process
// A case that fails says what it waited for.
// A stopped browser run also leaves no build of the page in its temporary folder
// (except after the timeout, which kills the runner outright).
//
// node stopped_test.mjs --build DIR [--ctest PATH] [--only web|program] [--ways WAY,WAY]
// Exits 0 when all passed, 1 when one failed, 77 when the program test was skipped
// (what it needs is missing here) and the rest passed.
import { spawn, spawnSync } from 'node:child_process';
import { createWriteStream, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const build = path.resolve(arg('--build', process.env.TESSARAN_BUILD_DIR ?? 'build'));
const ctest = arg('--ctest', 'ctest');
const only = arg('--only');
const ways = arg('--ways', 'timeout,group,term,kill').split(',');
const ctestExe = (() => {
  const r = spawnSync('sh', ['-c', `command -v "$0"`, ctest], { encoding: 'utf8' });
  try {
    return realpathSync(r.stdout.trim());
  } catch {
    return null;
  }
})();
const LEFT_FOR = 10_000; // how long a stopped run's processes have to end
const UNDER_WAY = 240_000; // the longest wait for a test to be under way
const TIMEOUT = 90; // s: CTest's timeout of the held test, more than it takes to get to its hold
const HOLD = 'TESSARAN_HOLD_UNDER_WAY';
const HELD = /^\d+: \[hold\] /m; // a held test's line in the output of `ctest -V`
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The tests of the build as CTest lists them, read from a folder of this run's own
// (so that the listing writes no log into the build of a suite that may be running).
function listTests(root) {
  const dir = path.join(root, 'list');
  mkdirSync(dir);
  writeFileSync(path.join(dir, 'CTestTestfile.cmake'), `subdirs(${bracket(build)})\n`);
  const r = spawnSync(ctest, ['--show-only=json-v1'], { cwd: dir, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`ctest --show-only failed: ${r.stderr}`);
  return JSON.parse(r.stdout).tests;
}

const bracket = (s) => `[==[${s}]==]`;

// The processes alive now (zombies are not): pid → {ppid, pgrp, sid, start, name, marked}.
function processes(mark) {
  const out = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      const [state, ppid, pgrp, sid] = fields;
      if (state === 'Z') continue;
      let marked = false;
      try {
        marked = readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(mark);
      } catch {
        // not readable: not one of this user's, so not one of the run's
      }
      out.set(Number(name), {
        ppid: Number(ppid), pgrp: Number(pgrp), sid: Number(sid), start: fields[19], name: stat.slice(stat.indexOf('(') + 1, close), marked,
      });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// A run's processes as far as they have been seen: those in its session or in a
// session one of them made (Playwright gives Chromium one), those one of them
// started, and those with its mark (what left the session and its parent, as
// Chromium's crash handler does; Chromium itself writes its command line over its
// environment). The function returned looks again and gives those alive now.
function runOf(sid, mark) {
  const known = new Map(); // pid → start time (a pid used again is another process)
  const sessions = new Set([sid]);
  return () => {
    const now = processes(mark);
    for (let grew = true; grew; ) {
      grew = false;
      for (const [pid, p] of now) {
        const child = known.has(p.ppid) && known.get(p.ppid) === now.get(p.ppid)?.start;
        if (known.get(pid) === p.start || !(sessions.has(p.sid) || p.marked || child)) continue;
        known.set(pid, p.start);
        sessions.add(p.sid);
        grew = true;
      }
    }
    return [...now].filter(([pid, p]) => known.get(pid) === p.start);
  };
}

const describe = (list) => list.map(([pid, p]) => `${pid} ${p.name} (parent ${p.ppid}, group ${p.pgrp}, session ${p.sid})`).join('\n    ');

// Whether the run's test is under way: for the group's SIGTERM the browser suite has
// a result (its workers are in the middle of tests), otherwise both its workers have
// their Chromium (what a node started by a node started, not a node itself);
// the program has run for 3 s (`since`: when each of the run's programs was first seen).
function underWay(kind, way, output, run, since) {
  const exe = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return null;
    }
  };
  if (kind === 'web' && way === 'group') return /^\d+: (not )?ok - /m.test(output);
  if (kind === 'web') {
    const of = new Map(run);
    const node = (pid) => of.has(pid) && exe(pid) === process.execPath;
    return run.filter(([pid, p]) => node(p.ppid) && node(of.get(p.ppid).ppid) && ![process.execPath, ctestExe].includes(exe(pid))).length >= 2;
  }
  const program = path.join(build, 'tessaran-desktop');
  const now = Date.now();
  for (const [pid] of run) {
    if (exe(pid) !== program) continue;
    if (!since.has(pid)) since.set(pid, now);
    if (now - since.get(pid) >= 3000) return true;
  }
  return false;
}

// What a run stopped in `way` waits for before it is stopped, as its failures say.
function awaited(kind, way) {
  if (way === 'timeout') return `the test held ("[hold] ..." in CTest's output), then ended by CTest at its ${TIMEOUT} s timeout`;
  if (kind === 'web' && way === 'group') return "a result of the browser suite in CTest's output";
  if (kind === 'web') return 'both browser workers with their Chromium';
  return 'the program running for 3 s';
}

// The runs under way, ended with this test when it is stopped itself.
const running = new Set();
async function endRuns() {
  for (const r of running) try { process.kill(-r.sid, 'SIGTERM'); } catch { /* ended */ }
  await sleep(2000);
  for (const r of running) for (const [pid] of r.seen()) try { process.kill(pid, 'SIGKILL'); } catch { /* ended */ }
}

// One run of `target` stopped in `way`; the problems found (none: it passed), or 'skipped'.
async function stopOnce(root, target, way) {
  const dir = path.join(root, `${target.kind}-${way}`);
  const tmp = path.join(dir, 'tmp');
  mkdirSync(tmp, { recursive: true });
  const mark = `TESSARAN_STOPPED_RUN=${process.pid}-${target.kind}-${way}`;
  const command = [...target.test.command];
  const shots = command.indexOf('--screenshots');
  if (shots >= 0) command[shots + 1] = path.join(dir, 'screenshots'); // not the build's, which the suite's own run writes
  const props = Object.fromEntries(target.test.properties.map((p) => [p.name, p.value]));
  const timeout = way === 'timeout' ? TIMEOUT : props.TIMEOUT ?? 600;
  writeFileSync(path.join(dir, 'CTestTestfile.cmake'), [
    `add_test(${bracket(target.test.name)} ${command.map(bracket).join(' ')})`,
    `set_tests_properties(${bracket(target.test.name)} PROPERTIES TIMEOUT ${timeout}` +
      `${props.WORKING_DIRECTORY ? ` WORKING_DIRECTORY ${bracket(props.WORKING_DIRECTORY)}` : ''}` +
      `${props.ENVIRONMENT ? ` ENVIRONMENT ${bracket([].concat(props.ENVIRONMENT).join(';'))}` : ''})`,
    '',
  ].join('\n'));

  const [name, value] = mark.split('=');
  const env = { ...process.env, TMPDIR: tmp, [name]: value };
  if (way === 'timeout') env[HOLD] = '1';
  else delete env[HOLD];
  const child = spawn(ctest, ['-V'], { cwd: dir, detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
  const sid = child.pid; // detached: a session (and group) of its own
  const seen = runOf(sid, mark);
  const entry = { sid, seen };
  running.add(entry);
  let output = '';
  const log = createWriteStream(path.join(dir, 'ctest.log'));
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => {
    output += d;
    log.write(d);
  });
  let exited = false;
  const ended = new Promise((r) => child.on('exit', () => r((exited = true))));
  const problems = [];
  const what = `${target.kind}/${way}`;
  const waited = `waited for ${awaited(target.kind, way)}`;

  // Under way: then stopped from outside (the timeout: CTest stops it by itself).
  const start = Date.now();
  const since = new Map();
  let run = [];
  while (!exited && Date.now() - start < UNDER_WAY) {
    run = seen();
    if (way !== 'timeout' && underWay(target.kind, way, output, run, since)) break;
    await sleep(250);
  }
  if (exited && way !== 'timeout') {
    if (/\[ {2}SKIPPED \]/.test(output)) return 'skipped';
    problems.push(`the test ended before it was under way (${waited})`);
  } else if (!exited && way === 'timeout') {
    problems.push(`CTest did not stop the test at its timeout (${waited}; it still ran after ${UNDER_WAY / 1000} s)`);
  } else if (!exited) {
    if (Date.now() - start >= UNDER_WAY) problems.push(`not under way after ${UNDER_WAY / 1000} s (${waited})`);
    console.log(`${what}: under way after ${((Date.now() - start) / 1000).toFixed(1)} s, stopping ${run.length} processes: ` +
      `${[...new Set(run.map(([, p]) => p.name))].join(', ')}`);
    if (way === 'group') process.kill(-sid, 'SIGTERM');
    else process.kill(sid, way === 'term' ? 'SIGTERM' : 'SIGKILL');
  }
  if (way === 'timeout' && exited) {
    if (!/Timeout/.test(output)) {
      if (/\[ {2}SKIPPED \]/.test(output)) return 'skipped';
      problems.push(`the test ended before its timeout (${waited})`);
    } else if (!HELD.test(output)) {
      problems.push(`CTest's timeout came before the test was held (${waited})`);
    } else {
      console.log(`${what}: held, then ended at CTest's timeout after ${((Date.now() - start) / 1000).toFixed(1)} s`);
    }
  }
  await ended;

  // Nothing of the run alive LEFT_FOR after it was stopped.
  const stopped = Date.now();
  let left = seen();
  while (left.length && Date.now() - stopped < LEFT_FOR) {
    await sleep(250);
    left = seen();
  }
  if (left.length) {
    problems.push(`still running ${LEFT_FOR / 1000} s after the stop (waited for every process of the run to end):\n    ${describe(left)}`);
    for (const [pid] of left) try { process.kill(pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  } else {
    console.log(`${what}: nothing left ${((Date.now() - stopped) / 1000).toFixed(1)} s after the stop`);
  }
  if (target.kind === 'web' && way !== 'timeout') {
    const builds = readdirSync(tmp).filter((f) => f.startsWith('tessaran-web-dist-'));
    if (builds.length) problems.push(`the page's build left in the temporary folder (looked once the run had ended): ${builds.join(', ')}`);
  }
  running.delete(entry);
  log.end();
  if (problems.length) problems.push(`CTest's output, last lines:\n    ${output.trim().split('\n').slice(-25).join('\n    ')}`);
  return problems;
}

async function main() {
  const root = mkdtempSync(path.join(tmpdir(), 'tessaran-stopped-'));
  // Stopped itself: its runs end too (they are in sessions of their own, out of reach of its group's signals).
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    await endRuns();
    rmSync(root, { recursive: true, force: true });
    process.exit(code);
  };
  for (const [signal, n] of [['SIGHUP', 1], ['SIGINT', 2], ['SIGTERM', 15]]) process.on(signal, () => stop(128 + n));
  const parent = process.ppid;
  setInterval(() => process.ppid !== parent && stop(1), 200).unref();
  let failed = 0;
  let skipped = 0;
  try {
    const tests = listTests(root);
    const targets = [
      { kind: 'web', test: tests.find((t) => /^web_browser(_\d+)?$/.test(t.name)) },
      { kind: 'program', test: tests.find((t) => t.name.startsWith('RecordingE2E.')) },
    ].filter((t) => !only || t.kind === only);
    for (const t of targets) if (!t.test) throw new Error(`no CTest entry for the ${t.kind} test in ${build}`);
    await Promise.all(targets.map(async (target) => {
      for (const way of ways) {
        const problems = await stopOnce(root, target, way);
        const what = `${target.kind}/${way}`;
        if (problems === 'skipped') {
          skipped++;
          console.log(`skipped - ${what}: the test was skipped`);
        } else if (problems.length) {
          failed++;
          console.log(`not ok - ${what}\n  ${problems.join('\n  ')}`);
        } else {
          console.log(`ok - ${what}`);
        }
      }
    }));
  } catch (e) {
    failed++;
    console.log(`not ok - ${e.message}`);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
  process.exitCode = failed ? 1 : skipped ? 77 : 0;
}

await main();
