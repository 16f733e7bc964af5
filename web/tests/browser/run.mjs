// Browser tests of the built page: every `tests/browser/<feature>.browser.mjs`.
// Usage: node tests/browser/run.mjs [--screenshots DIR] [--only FEATURE[,FEATURE]]
import path from 'node:path';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { pathToFileURL } from 'node:url';
import { buildPage, ensureDir, env, repoDir, servePage, startService, tests } from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const only = arg('--only')?.split(',');

async function main() {
  env.shotDir = ensureDir(
    arg('--screenshots') ? path.resolve(arg('--screenshots')) : process.env.TESSARAN_WEB_SCREENSHOTS || path.join(repoDir, 'build-web', 'screenshots'),
  );
  const features = readdirSync(here).filter((f) => f.endsWith('.browser.mjs')).map((f) => f.slice(0, -'.browser.mjs'.length)).sort();
  for (const f of features) {
    if (only && !only.includes(f)) continue;
    const before = tests.length;
    await import(pathToFileURL(path.join(here, `${f}.browser.mjs`)).href);
    for (const t of tests.slice(before)) t.name = `${f}: ${t.name}`;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'tessaran-web-dist-'));
  const dist = path.join(work, 'dist');
  env.service = await startService();
  let passed = 0;
  let failed = 0;
  try {
    // The developer switch's "dev" backend is the stand-in too, on its own address.
    process.env.VITE_API_BASE_DEV = env.service.origin;
    await buildPage(dist);
    env.site = await servePage(dist, env.service.port);
    for (const t of tests) {
      await fetch(`${env.service.origin}/__control/reset`, { method: 'POST' });
      try {
        await t.fn();
        passed++;
        console.log(`ok - ${t.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${t.name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
      }
    }
  } finally {
    env.site?.server.close();
    env.service.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots: ${env.shotDir}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed || passed === 0 ? 1 : 0;
}

await main();
