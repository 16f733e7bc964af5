// Application updates: the manifest and the packages of the folder a test names, and
// of the releases folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createStandIn } from '../server.mjs';
import { useStandIn } from './helpers.mjs';

const t = useStandIn([]);

test('no folder: no update (204) and no packages; a folder: its manifest and files, with or without a length', async () => {
  assert.equal((await t.call('GET', '/updates/latest.json')).status, 204);
  assert.equal((await t.call('GET', '/updates/package.tar.gz')).status, 404);

  const dir = mkdtempSync(path.join(tmpdir(), 'stand-in-updates-'));
  try {
    writeFileSync(path.join(dir, 'latest.json'), JSON.stringify({ version: '9.9.9' }));
    writeFileSync(path.join(dir, 'package.tar.gz'), Buffer.alloc(70_000, 7));
    writeFileSync(path.join(dir, '.hidden'), 'secret');
    await t.control({ updates: { dir } });
    const manifest = await t.call('GET', '/updates/latest.json');
    assert.equal(manifest.status, 200);
    assert.deepEqual(manifest.json, { version: '9.9.9' });
    const pkg = await t.call('GET', '/updates/package.tar.gz');
    assert.equal(pkg.headers.get('content-length'), '70000');
    assert.deepEqual(pkg.bytes, Buffer.alloc(70_000, 7));
    for (const p of ['/updates/.hidden', '/updates/..%2Flatest.json', '/updates/missing.tar.gz'])
      assert.equal((await t.call('GET', p)).status, 404, p);

    await t.control({ updates: { dir, chunked: true } });
    const chunked = await t.call('GET', '/updates/package.tar.gz');
    assert.equal(chunked.headers.get('content-length'), null);
    assert.equal(chunked.bytes.length, 70_000);

    await t.control({ updates: null });
    assert.equal((await t.call('GET', '/updates/latest.json')).status, 204);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// The releases folder of a local run: the newest packages there, signed now with the
// run's own key, and nothing while it holds none.
test('a releases folder: its newest packages offered, each signed with the release key', async (c) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'stand-in-releases-'));
  c.after(() => rmSync(dir, { recursive: true, force: true }));
  const key = path.join(dir, 'release.key');
  const pub = path.join(dir, 'release.pub');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key]);
  const packages = path.join(dir, 'packages');
  mkdirSync(packages);
  const service = createStandIn({ dataFile: '', releases: { dir: packages, key } });
  const origin = await service.listen(0);
  c.after(() => service.close());
  const get = async (p) => {
    const r = await fetch(origin + p);
    return { status: r.status, bytes: Buffer.from(await r.arrayBuffer()) };
  };

  assert.equal((await get('/updates/latest.json')).status, 204);
  const names = ['tessaran-desktop-1.3.10-linux-x86_64.tar.gz', 'tessaran-desktop-1.3.10-linux-aarch64.tar.gz',
    'tessaran-desktop-1.3.9-linux-x86_64.tar.gz', 'notes.txt'];
  names.forEach((n, i) => writeFileSync(path.join(packages, n), Buffer.alloc(1000 + i, i)));
  const manifest = await get('/updates/latest.json');
  assert.equal(manifest.status, 200);
  const m = JSON.parse(manifest.bytes.toString('utf8'));
  assert.equal(m.version, '1.3.10');
  assert.deepEqual(Object.keys(m.platforms).sort(), ['linux-aarch64', 'linux-x86_64']);
  for (const [target, entry] of Object.entries(m.platforms)) {
    const name = `tessaran-desktop-1.3.10-${target}.tar.gz`;
    assert.equal(entry.url, `${origin}/updates/${name}`);
    const pkg = await get(`/updates/${name}`);
    assert.deepEqual(pkg.bytes, readFileSync(path.join(packages, name)));
    const sig = path.join(dir, `${target}.minisig`);
    writeFileSync(sig, Buffer.from(entry.signature, 'base64'));
    execFileSync('minisign', ['-V', '-q', '-p', pub, '-m', path.join(packages, name), '-x', sig]);  // throws when it does not verify
  }
  assert.equal((await get('/updates/notes.txt')).status, 404);

  // A key minisign cannot use: the manifest fails, it is never an empty offer.
  writeFileSync(key, 'not a key');
  writeFileSync(path.join(packages, 'tessaran-desktop-1.4.0-linux-x86_64.tar.gz'), 'new');
  const failed = await get('/updates/latest.json');
  assert.equal(failed.status, 500);
  assert.match(failed.bytes.toString('utf8'), /minisign could not sign/);
});
