// Benchmark: a 20 MiB image through the page's upload step in the real shell (the file
// read whole, base64 in the page, `upload_bytes_to_url` through the bridge, the native
// decode and PUT) against the native upload of the same bytes alone (`upload_file_to_url`
// of a file holding them), both to the stand-in's signed storage, in one run, rounds
// alternating which goes first; medians, their ratio, and the machine load.
//
// Build the host first: cmake -DTESSARAN_BENCH=ON, target tessaran-upload-bench-host.
// Usage: node bench/upload/run.mjs [--rounds N] [--mib N] [--host PATH]
//   (runs its own Xvfb when DISPLAY is not set)
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { repoDir, startService } from '../../tests/browser/harness.mjs';
import { benchBytes } from './bytes.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(arg('--rounds', 9));
const SIZE = Number(arg('--mib', 20)) * 1024 * 1024;
const HOST = path.resolve(arg('--host', path.join(process.env.TESSARAN_BUILD_DIR ?? path.join(repoDir, 'build'), 'tessaran-upload-bench-host')));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

async function display(children) {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  for (let n = 140; n < 200; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    children.push(x);
    for (let i = 0; i < 200 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await new Promise((r) => setTimeout(r, 25));
    return `:${n}`;
  }
  throw new Error('no free X display');
}

async function main() {
  if (!existsSync(HOST)) throw new Error(`${HOST} is missing: build the target tessaran-upload-bench-host (TESSARAN_BENCH=ON)`);
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-bench-upload-'));
  const children = [];
  const service = await startService();
  children.push(service.child);
  try {
    const filePath = path.join(work, 'bench.jpg');
    writeFileSync(filePath, benchBytes(SIZE));
    const signed = await (await fetch(`${service.origin}/__control/storage/sign`, { method: 'POST', body: JSON.stringify({ key: 'images/bench/upload' }) })).json();
    const env = {
      ...process.env,
      DISPLAY: await display(children),
      HOME: work,
      XDG_DATA_HOME: path.join(work, 'data'),
      TESSARAN_LOG: 'warn',
      TESSARAN_HOST_SCENARIO: JSON.stringify({ uploadUrl: signed.url, filePath, size: SIZE, rounds: ROUNDS }),
    };
    const loadBefore = load();
    const host = spawn(HOST, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(host);
    const result = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the host did not report within 10 minutes')), 600_000);
      createInterface({ input: host.stdout }).on('line', (line) => {
        const m = /^REPORT main (result|error) (.*)$/.exec(line);
        if (!m) return;
        clearTimeout(timer);
        if (m[1] === 'error') reject(new Error(JSON.parse(m[2])));
        else resolve(JSON.parse(m[2]));
      });
      host.once('exit', (code) => reject(new Error(`the host exited with ${code}`)));
    });
    const loadAfter = load();
    if (result.digests.length !== 1) throw new Error(`the two uploads sent different bytes: ${result.digests.join(', ')}`);
    const stored = (await (await fetch(`${service.origin}/__control/exchange`)).json()).storage.find((o) => o.key === 'images/bench/upload');
    if (stored?.sha256 !== result.digests[0] || stored?.size !== SIZE) throw new Error('the stand-in did not store the bytes');

    const page = median(result.page);
    const native = median(result.native);
    const ratio = page / native;
    console.log(`${SIZE / 1048576} MiB image, ${ROUNDS} alternated rounds in the real shell, medians (ms); ${cpus().length} CPUs, load ${loadBefore} before, ${loadAfter} after`);
    console.log(`  native upload alone (upload_file_to_url)              ${native.toFixed(1).padStart(8)}`);
    console.log(`  page pipeline (read, base64, bridge, upload_bytes)   ${page.toFixed(1).padStart(8)}`);
    console.log(`    of it: read + base64 in the page${result.nativeBase64 ? ' (Uint8Array.toBase64)' : ' (btoa)'}        ${median(result.base64).toFixed(1).padStart(8)}`);
    console.log(`  ratio ${ratio.toFixed(2)}× (goal at most 1.5×: ${ratio <= 1.5 ? 'met' : 'missed'})`);
    console.log(`  rounds page:   ${result.page.map((x) => x.toFixed(0)).join(' ')}`);
    console.log(`  rounds native: ${result.native.map((x) => x.toFixed(0)).join(' ')}`);
  } finally {
    for (const c of children.reverse()) c.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
