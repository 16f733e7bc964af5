// Writing replies: a handler's [status, body, headers] and a scripted answer.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An object or array goes out as JSON, a Buffer as octets, anything else as text.
export function send(res, status, body = '', headers = {}) {
  const isJson = body !== null && typeof body === 'object' && !Buffer.isBuffer(body);
  const type = isJson ? 'application/json' : Buffer.isBuffer(body) ? 'application/octet-stream' : 'text/plain; charset=utf-8';
  const lower = Object.keys(headers).map((k) => k.toLowerCase());
  res.writeHead(status, { ...(lower.includes('content-type') ? {} : { 'content-type': type }), ...headers });
  res.end(isJson ? JSON.stringify(body) : body ?? '');
}

// A scripted answer (see control.mjs for its fields). The body defaults to JSON:
// an object is serialised, a text is sent as it stands with a JSON content type.
export async function sendScripted(res, a) {
  if (a.delayMs) await sleep(Number(a.delayMs));
  if (a.drop && !a.pieces) { res.socket?.destroy(); return; }
  const headers = { ...(a.headers ?? {}) };
  const type = a.contentType ?? 'application/json';
  headers['content-type'] = a.charset ? `${type}; charset=${a.charset}` : type;
  if (a.pieces) {
    res.writeHead(a.status ?? 200, headers);
    res.flushHeaders();
    for (const p of a.pieces) {
      if (p.delayMs) await sleep(Number(p.delayMs));
      res.write(p.base64 !== undefined ? Buffer.from(p.base64, 'base64') : Buffer.from(p.data ?? '', 'utf8'));
    }
    if (a.drop) { await sleep(20); res.socket?.destroy(); return; }
    res.end();
    return;
  }
  const body = a.bodyBase64 !== undefined ? Buffer.from(a.bodyBase64, 'base64')
    : typeof a.body === 'string' ? Buffer.from(a.body, 'utf8')
      : a.body === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(a.body), 'utf8');
  res.writeHead(a.status ?? 200, headers);
  res.end(body);
}
