// Model hub: the two installable model files, with misbehaviour chosen by a path
// prefix "/hub/<mode>-<size>" in front of the hub path:
//   len (default)  Content-Length and the whole body
//   nolen          no announced size (chunked)
//   redirect       302 to the same file under "len" (relative Location)
//   missing        404
//   abort          announces the size, sends half, then drops the connection
//   trickle        16 KiB every 100 ms
// Byte i of file k is (i * 7 + k) % 251.
const FILES = {
  'unsloth/gemma-4-E2B-it-GGUF/gemma-4-E2B-it-Q4_0.gguf': 0,
  'gguf-org/gemma-4-e2b-it-gguf/mmproj-gemma-4-e2b-it-q4_0.gguf': 1,
};
const PATTERN =
  /^(?:\/hub\/(?<mode>[a-z]+)(?:-(?<size>\d+))?)?\/(?<repo>unsloth\/gemma-4-E2B-it-GGUF|gguf-org\/gemma-4-e2b-it-gguf)\/resolve\/main\/(?<file>[^/]+)$/;

function content(size, k, from = 0, to = size) {
  const b = Buffer.alloc(to - from);
  for (let i = from; i < to; i++) b[i - from] = (i * 7 + k) % 251;
  return b;
}

export function register(app) {
  app.route('GET', PATTERN, async (req, res, ctx) => {
    const { mode = 'len', repo, file } = ctx.params;
    const size = Number(ctx.params.size ?? 4096);
    const k = FILES[`${repo}/${file}`];
    if (k === undefined || mode === 'missing') return app.send(res, 404, 'Entry not found');
    if (mode === 'redirect') {
      res.writeHead(302, { location: `/hub/len-${size}/${repo}/resolve/main/${file}` });
      return res.end();
    }
    const type = { 'content-type': 'application/octet-stream' };
    if (mode === 'nolen') {
      res.writeHead(200, type);
      for (let off = 0; off < size; off += 65536) res.write(content(size, k, off, Math.min(size, off + 65536)));
      return res.end();
    }
    res.writeHead(200, { ...type, 'content-length': String(size) });
    if (mode === 'abort') {
      res.write(content(size, k, 0, Math.floor(size / 2)));
      setTimeout(() => res.destroy(), 50);
      return;
    }
    if (mode === 'trickle') {
      for (let off = 0; off < size && !res.destroyed; off += 16384) {
        res.write(content(size, k, off, Math.min(size, off + 16384)));
        await new Promise((r) => setTimeout(r, 100));
      }
      return res.end();
    }
    res.end(content(size, k));
  });
}
