// Application updates: the manifest and the packages of the folder a test names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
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
