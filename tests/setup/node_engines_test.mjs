// The Node version check of the set-up: npm's reading of engines ranges, and
// which installed packages of a lock file a given Node does not satisfy.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const engines = createRequire(import.meta.url)('../../scripts/node-engines.js');
const holds = (range, version) => engines.holds(engines.parse(version).v, engines.readRange(range));

test('ranges read as npm reads them', () => {
  // range, versions inside, versions outside
  const cases = [
    ['^20.19.0 || >=22.12.0', ['20.19.0', '20.99.1', '22.12.0', '30.0.0'], ['18.20.4', '20.18.9', '21.0.0', '22.11.9']],
    ['>= 20', ['20.0.0', '24.1.0'], ['19.99.99']],
    ['^0.2.3', ['0.2.3', '0.2.9'], ['0.3.0', '0.2.2']],
    ['^0.0.3', ['0.0.3'], ['0.0.4']],
    ['~1.2', ['1.2.0', '1.2.9'], ['1.3.0', '1.1.9']],
    ['1.2 - 3', ['1.2.0', '3.9.9'], ['1.1.9', '4.0.0']],
    ['>1.2', ['1.3.0'], ['1.2.9']],
    ['<=1.2', ['1.2.9'], ['1.3.0']],
    ['>=1 <3', ['1.0.0', '2.9.9'], ['3.0.0', '0.9.9']],
    ['1.x', ['1.0.0', '1.9.9'], ['2.0.0']],
    ['*', ['0.0.0', '99.0.0'], []],
  ];
  for (const [range, inside, outside] of cases) {
    for (const v of inside) assert.ok(holds(range, v), `${v} is in ${range}`);
    for (const v of outside) assert.ok(!holds(range, v), `${v} is not in ${range}`);
  }
});

test('a lock file: the installed packages an old Node fails, and the lowest Node for all', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'node-engines-'));
  const lock = path.join(dir, 'package-lock.json');
  writeFileSync(lock, JSON.stringify({
    lockfileVersion: 3,
    packages: {
      '': { name: 'app' },
      'node_modules/vite': { engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/old': { engines: { node: '>=8' } },
      'node_modules/a/node_modules/vitest': { engines: { node: '^20.0.0 || ^22.0.0 || >=24.0.0' } },
      // Another system's optional package: npm leaves it out, so its range does not count.
      'node_modules/@x/binding-darwin-arm64': { optional: true, os: ['darwin'], cpu: ['arm64'], engines: { node: '>=99' } },
      'node_modules/@x/binding-linux-x64-musl': { optional: true, os: ['linux'], cpu: ['x64'], libc: ['musl'], engines: { node: '>=98' } },
      'node_modules/@x/binding-linux-x64-gnu': { optional: true, os: ['linux'], cpu: ['x64'], libc: ['glibc'], engines: { node: '>=20.1' } },
    },
  }));
  const old = engines.check([lock], '18.20.4', 'linux', 'x64', 'glibc');
  assert.deepEqual(old.unmet.map((n) => n.name).sort(), ['@x/binding-linux-x64-gnu', 'vite', 'vitest']);
  assert.equal(old.lowest, '20.19.0');
  assert.deepEqual(engines.check([lock], '20.19.0', 'linux', 'x64', 'glibc').unmet, []);
  assert.deepEqual(engines.check([lock], '21.5.0', 'linux', 'x64', 'glibc').unmet.map((n) => n.name), ['vite', 'vitest']);
});
