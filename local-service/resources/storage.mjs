// Signed-URL storage (see lib/storage.mjs) and downloads.
//
//   PUT  /__storage/{key}?sig=   stores the body (403 without a signature for the key;
//        400 when Content-Length or an x-content-sha256 header disagrees with the body)
//   GET  /__media/{key}?exp&sig  a stored object through its signed read URL, with byte
//        ranges (audio playback); 403 without a valid, unexpired signature
//   GET  /__exports/{name}       an export made by POST /sessions/{id}/export
//   All three answer cross-origin requests (the page uploads and plays from its own origin).
//
// Test control: POST /__control/storage/sign (also /__control/exchange/sign)
//   { key? } → { url, key }: an upload URL for that key (images/<uuid> when absent).
import { randomUUID } from 'node:crypto';
import { headerPairs } from '../lib/app.mjs';
import { sha256 } from '../lib/store.mjs';
import { decodeKey, mediaSigned, uploadUrl } from '../lib/storage.mjs';

const cors = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, PUT, OPTIONS',
  'access-control-allow-headers': '*',
  'access-control-expose-headers': 'content-length, content-range, accept-ranges',
};

// The reply to a GET of a stored object, honouring one "bytes=a-b" range.
function serve(c, blob) {
  const size = blob.bytes.length;
  const headers = { ...cors, 'content-type': blob.contentType, 'accept-ranges': 'bytes' };
  const m = /^bytes=(\d*)-(\d*)$/.exec(c.headers.range ?? '');
  if (!m || (m[1] === '' && m[2] === '')) return [200, blob.bytes, { ...headers, 'content-length': String(size) }];
  let start = m[1] === '' ? Math.max(0, size - Number(m[2])) : Number(m[1]);
  const end = m[1] === '' || m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (start >= size || start > end) return [416, '', { ...cors, 'content-range': `bytes */${size}` }];
  return [206, blob.bytes.subarray(start, end + 1), { ...headers, 'content-length': String(end - start + 1),
    'content-range': `bytes ${start}-${end}/${size}` }];
}

export default {
  name: 'storage',
  auth: false,
  json: false,

  mount(r, svc) {
    const { store } = svc;
    // A page's preflight before its direct PUT: the methods, and the headers it asked for
    // by name (a web view may not take the "*" wildcard).
    r.options('/__storage/{*key}', (c) => [204, '', { ...cors, 'access-control-allow-headers': c.headers['access-control-request-headers'] || '*',
      'access-control-max-age': '600' }]);
    r.put('/__storage/{*key}', (c) => {
      const key = decodeKey(c.params.key);
      if (store.signatures.get(c.query.get('sig') ?? '') !== key) return [403, 'SignatureDoesNotMatch', cors];
      const expected = c.headers['x-content-sha256'];
      if (expected && expected !== sha256(c.raw)) return [400, 'BadDigest', cors];
      if (Number(c.headers['content-length']) !== c.raw.length) return [400, 'IncompleteBody', cors];
      store.putBlob(key, c.raw, { contentType: c.headers['content-type'] ?? 'application/octet-stream', headers: headerPairs(c.req) });
      return [200, '', cors];
    });

    const media = (c) => {
      const key = decodeKey(c.params.key);
      if (!mediaSigned(key, c.query)) return [403, 'SignatureDoesNotMatch', cors];
      const blob = store.blobs.get(key);
      return blob ? serve(c, blob) : [404, 'no such object', cors];
    };
    r.get('/__media/{*key}', media);
    r.route('HEAD', '/__media/{*key}', media);
    r.options('/__media/{*key}', () => [204, '', cors]);

    r.get('/__exports/{*name}', (c) => {
      const name = decodeKey(c.params.name);
      const blob = store.blobs.get(`exports/${name}`);
      if (blob) return serve(c, blob);
      const type = name.endsWith('.pdf') ? 'application/pdf' : 'application/octet-stream';
      return [200, Buffer.from(`%PDF-1.4 export of ${name}\n`), { 'content-type': type }];
    });

    const sign = (c) => {
      const key = c.body?.key ?? `images/${randomUUID()}`;
      return [200, { url: uploadUrl(store, c.origin, key), key }];
    };
    r.post('/__control/storage/sign', sign);
    r.post('/__control/exchange/sign', sign);
  },
};
