// Model hub: the two installable local-model files. Their bytes are test data that
// the model server cannot load, so the hub answers only while the test feature
// `modelHub` is on (POST /__control {features: {modelHub: true}}); otherwise every
// file is missing (404), and a local run installs nothing.
//
// Misbehaviour is chosen by a path prefix "/hub/<mode>-<size>" in front of the hub path:
//   len (default)  Content-Length and the whole body
//   nolen          no announced size (chunked)
//   redirect       302 to the same file under "len" (relative Location)
//   missing        404
//   abort          announces the size, sends half, then drops the connection
//   trickle        16 KiB every 100 ms
// Byte i of file k is (i * 7 + k) % 251; the size is 4096 without a prefix.
import { sleep } from '../lib/reply.mjs';

const FILES = {
  'unsloth/gemma-4-E2B-it-GGUF/gemma-4-E2B-it-Q4_0.gguf': 0,
  'gguf-org/gemma-4-e2b-it-gguf/mmproj-gemma-4-e2b-it-q4_0.gguf': 1,
};
const PATTERN =
  /^(?:\/hub\/(?<mode>[a-z]+)(?:-(?<size>\d+))?)?\/(?<repo>unsloth\/gemma-4-E2B-it-GGUF|gguf-org\/gemma-4-e2b-it-gguf)\/resolve\/main\/(?<file>[^/]+)$/;

function content(k, from, to) {
  const b = Buffer.alloc(to - from);
  for (let i = from; i < to; i++) b[i - from] = (i * 7 + k) % 251;
  return b;
}

export default {
  name: 'model-hub',
  auth: false,
  features: { modelHub: false },

  mount(r, svc) {
    r.get(PATTERN, async (c) => {
      const { mode = 'len', repo, file } = c.params;
      const size = Number(c.params.size ?? 4096);
      const k = FILES[`${repo}/${file}`];
      if (!svc.feature('modelHub') || k === undefined || mode === 'missing') return [404, 'Entry not found'];
      if (mode === 'redirect') return [302, '', { location: `/hub/len-${size}/${repo}/resolve/main/${file}` }];
      const { res } = c;
      const type = { 'content-type': 'application/octet-stream' };
      if (mode === 'nolen') {
        res.writeHead(200, type);
        for (let off = 0; off < size; off += 65536) res.write(content(k, off, Math.min(size, off + 65536)));
        return void res.end();
      }
      res.writeHead(200, { ...type, 'content-length': String(size) });
      if (mode === 'abort') {
        res.write(content(k, 0, Math.floor(size / 2)));
        setTimeout(() => res.destroy(), 50);
        return undefined;
      }
      if (mode === 'trickle') {
        for (let off = 0; off < size && !res.destroyed; off += 16384) {
          res.write(content(k, off, Math.min(size, off + 16384)));
          await sleep(100);
        }
        return void res.end();
      }
      return void res.end(content(k, 0, size));
    });
  },
};
