// Application updates: the release manifest and the packages of a folder that a test
// names (made and signed at test time, with a key of its own).
//
// Control key (POST /__control): updates: { dir, chunked? } serves DIR/latest.json and
// DIR/<file>; chunked: packages go without a length; null: no updates.
//   GET /updates/latest.json   the manifest; 204 while no folder is set
//   GET /updates/{file}        a file of the folder (one path segment, no dot files)
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import path from 'node:path';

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
      const { dir, chunked } = svc.store.updates;
      const { file } = c.params;
      if (!dir) return file === 'latest.json' ? [204, ''] : [404, 'no updates'];
      if (file.includes('/') || file.includes('\\') || file.startsWith('.')) return [404, 'not found'];
      const full = path.join(dir, file);
      const info = await stat(full).catch(() => null);
      if (!info?.isFile()) return [404, 'not found'];
      const json = file.endsWith('.json');
      const headers = { 'content-type': json ? 'application/json' : 'application/octet-stream' };
      if (json || !chunked) headers['content-length'] = String(info.size);
      c.res.writeHead(200, headers);
      createReadStream(full, { highWaterMark: 1 << 20 }).pipe(c.res);
      return undefined;
    });
  },
};
