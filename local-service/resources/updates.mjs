// Application updates: the release manifest and its packages.
//
// Two sources, the first that applies:
//   - a folder a test names (control key updates), served as it stands: DIR/latest.json
//     and DIR/<file>, made and signed at test time with a key of the test's own;
//   - the release packages of the service's releases folder (--releases DIR
//     --release-key KEY): the manifest offers the newest version among the files
//     "tessaran-desktop-<version>-linux-<arch>.tar.gz" there, one entry "linux-<arch>"
//     per package of that version, each signed now with the minisign secret key KEY
//     (Debian's minisign); a folder without packages offers nothing.
//
// Control key (POST /__control): updates: { dir, chunked? } serves DIR/latest.json and
// DIR/<file>; chunked: packages go without a length; null: back to the releases folder.
//   GET /updates/latest.json   the manifest; 204 when nothing is offered
//   GET /updates/{file}        a file of the folder (one path segment, no dot files)
import { execFile } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const PACKAGE = /^tessaran-desktop-(\d+)\.(\d+)\.(\d+)-linux-([A-Za-z0-9_]+)\.tar\.gz$/;

const newer = (a, b) => {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
};

// The base64 of the minisign signature file of `file`, made with the secret key `key`;
// kept while the file's size and time stay.
const signatures = new Map();
async function signature(file, info, key, comment) {
  const id = `${file}\0${info.size}\0${info.mtimeMs}\0${key}`;
  if (!signatures.has(id)) {
    const made = (async () => {
      const dir = await mkdtemp(path.join(tmpdir(), 'stand-in-sign-'));
      try {
        const out = path.join(dir, 'package.minisig');
        await new Promise((resolve, reject) => {
          execFile('minisign', ['-S', '-s', key, '-m', file, '-x', out, '-t', comment], { timeout: 60_000 }, (e, _o, err) =>
            (e ? reject(new Error(`minisign could not sign ${path.basename(file)}: ${String(err || e.message).trim()}`)) : resolve()));
        });
        return (await readFile(out)).toString('base64');
      } finally {
        await rm(dir, { recursive: true, force: true });
      }
    })();
    signatures.set(id, made);
    made.catch(() => signatures.delete(id));
  }
  return signatures.get(id);
}

// The manifest of the newest packages in `dir`, or null when it holds none.
async function releaseManifest(dir, key, origin) {
  const names = await readdir(dir).catch(() => []);
  let best = null;
  for (const name of names) {
    const m = PACKAGE.exec(name);
    if (!m) continue;
    const version = [Number(m[1]), Number(m[2]), Number(m[3])];
    if (!best || newer(version, best.version)) best = { version, packages: [] };
    if (!newer(best.version, version)) best.packages.push({ name, arch: m[4] });
  }
  if (!best) return null;
  const version = best.version.join('.');
  const manifest = { version, notes: '', pub_date: null, platforms: {} };
  for (const { name, arch } of best.packages) {
    const file = path.join(dir, name);
    const info = await stat(file);
    const date = new Date(info.mtimeMs).toISOString().replace(/\.\d{3}Z$/, 'Z');
    if (!manifest.pub_date || date > manifest.pub_date) manifest.pub_date = date;
    manifest.platforms[`linux-${arch}`] = {
      url: `${origin}/updates/${encodeURIComponent(name)}`,
      signature: await signature(file, info, key, `tessaran-desktop ${version} ${name}`),
    };
  }
  return manifest;
}

export default {
  name: 'updates',
  auth: false,
  state: () => ({ dir: null, chunked: false }),
  control: {
    updates: (v, svc) => {
      if (v !== null && (typeof v !== 'object' || typeof v.dir !== 'string')) throw new Error('updates: { dir } or null expected');
      svc.store.updates = v ? { dir: path.resolve(v.dir), chunked: Boolean(v.chunked) } : { dir: null, chunked: false };
    },
  },

  mount(r, svc) {
    r.get('/updates/{file}', async (c) => {
      const named = svc.store.updates;
      const releases = named.dir ? null : svc.releases;
      const dir = named.dir ?? releases?.dir;
      const { file } = c.params;
      if (!dir) return file === 'latest.json' ? [204, ''] : [404, 'no updates'];
      if (releases && file === 'latest.json') {
        const manifest = await releaseManifest(dir, releases.key, c.origin);
        return manifest ? [200, manifest] : [204, ''];
      }
      if (file.includes('/') || file.includes('\\') || file.startsWith('.')) return [404, 'not found'];
      if (releases && !PACKAGE.test(file)) return [404, 'not found'];
      const full = path.join(dir, file);
      const info = await stat(full).catch(() => null);
      if (!info?.isFile()) return [404, 'not found'];
      const json = file.endsWith('.json');
      const headers = { 'content-type': json ? 'application/json' : 'application/octet-stream' };
      if (json || !named.chunked) headers['content-length'] = String(info.size);
      c.res.writeHead(200, headers);
      createReadStream(full, { highWaterMark: 1 << 20 }).pipe(c.res);
      return undefined;
    });
  },
};
