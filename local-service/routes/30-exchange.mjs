// Backend-exchange stand-in: what the native side talks to directly.
//
//   ANY  /__test/*                 scripted REST answers (bearer check first)
//   POST /v1/chat/stream           the chat SSE stream, in scripted pieces
//   WS   /ws/sessions?token=       session events: scripted messages, recorded frames
//   WS   /ws/stream/:id?token=     cloud speech: scripted messages, recorded frames
//   POST /sessions/:id/audio:prepareUpload, /sessions/:id/audio:commit
//   PUT  /__storage/*?sig=         signed-URL storage (CORS; records headers; SHA-256)
//   GET  /__exports/*              export downloads
//
// A token is accepted when app.state.verifyIdToken accepts it, or when it is one of
// the exchange's own test tokens (default "exchange-test-token").
//
// Test control (no authentication):
//   POST /__control/exchange {
//     answers: { "<path>": answer | [answer, ...] },  // consecutive calls take the next
//     tokens: [text], ws: { sessions: wsScript, stream: wsScript }, reset: true }
//     answer:   { status, body, bodyBase64, contentType, charset, headers, delayMs,
//                 pieces: [{ data | base64, delayMs }], drop: true (end without a reply
//                 or after the pieces), pass: true (this call goes to the regular route) }
//     wsScript: { reject: status, messages: [text], binary: [base64], delayMs,
//                 ping: true, close: true, drop: true, echoStop: true }
//   GET  /__control/exchange       { requests, frames, storage, connections }
import { createHash, randomUUID } from 'node:crypto';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

function fresh() {
  return {
    answers: new Map(),
    tokens: new Set(['exchange-test-token']),
    ws: { sessions: {}, stream: {} },
    requests: [],
    frames: [],
    connections: [],
    storage: new Map(),
    signatures: new Set(),
  };
}

export function register(app) {
  let s = fresh();
  (app.state.resetHooks ??= []).push(() => { s = fresh(); });

  const tokenOk = async (token) => {
    if (!token) return false;
    if (s.tokens.has(token)) return true;
    if (typeof app.state.verifyIdToken === 'function') return Boolean(await app.state.verifyIdToken(token));
    return false;
  };
  const bearer = (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    return m ? m[1] : '';
  };
  const record = (req, ctx) => {
    const entry = {
      method: req.method, path: ctx.url.pathname, query: ctx.url.search,
      headers: req.rawHeaders.reduce((acc, v, i, a) => (i % 2 ? acc : [...acc, [v, a[i + 1]]]), []),
      body: ctx.body.toString('utf8'), bodyBase64: ctx.body.toString('base64'),
    };
    s.requests.push(entry);
    return entry;
  };
  const nextAnswer = (path) => {
    const list = s.answers.get(path);
    if (!list || list.length === 0) return null;
    return list.length > 1 ? list.shift() : list[0];
  };

  // Writes a scripted answer; true when one was scripted.
  const answer = async (res, a) => {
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
  };

  // ---- control ---------------------------------------------------------------
  app.route('POST', '/__control/exchange', (req, res, ctx) => {
    const b = ctx.json();
    if (!b || typeof b !== 'object') return app.send(res, 400, { error: 'JSON object expected' });
    if (b.reset) s = fresh();
    for (const [path, a] of Object.entries(b.answers ?? {})) s.answers.set(path, Array.isArray(a) ? [...a] : [a]);
    for (const t of b.tokens ?? []) s.tokens.add(t);
    if (b.ws?.sessions) s.ws.sessions = b.ws.sessions;
    if (b.ws?.stream) s.ws.stream = b.ws.stream;
    app.send(res, 200, { ok: true });
  });
  app.route('GET', '/__control/exchange', (req, res) => app.send(res, 200, {
    requests: s.requests, frames: s.frames, connections: s.connections,
    storage: [...s.storage.entries()].map(([key, o]) => ({ key, size: o.size, sha256: o.sha256, headers: o.headers })),
  }));

  // Answers scripted for a backend path take precedence over the routes below.
  app.use(async (req, res, ctx) => {
    if (ctx.url.pathname.startsWith('/__control/')) return false;
    if (!s.answers.has(ctx.url.pathname)) return false;
    if (s.answers.get(ctx.url.pathname)[0]?.pass) {
      nextAnswer(ctx.url.pathname);
      return false;  // this call goes to the regular route
    }
    record(req, ctx);
    if (!(await tokenOk(bearer(req))) && !ctx.url.pathname.startsWith('/__exports/')
        && !ctx.url.pathname.startsWith('/__storage/')) {
      app.send(res, 401, { error: 'unauthenticated' });
      return true;
    }
    await answer(res, nextAnswer(ctx.url.pathname));
    return true;
  });

  // ---- REST ------------------------------------------------------------------
  app.route('*', '/__test/*', async (req, res, ctx) => {
    record(req, ctx);
    if (!(await tokenOk(bearer(req)))) return app.send(res, 401, { error: 'unauthenticated' });
    app.send(res, 200, { method: req.method, path: ctx.url.pathname + ctx.url.search, body: ctx.body.toString('utf8') });
  });

  app.route('POST', '/v1/chat/stream', async (req, res, ctx) => {
    record(req, ctx);
    if (!(await tokenOk(bearer(req)))) return app.send(res, 401, { error: 'unauthenticated' });
    const text = '了解しました。';
    await answer(res, {
      contentType: 'text/event-stream',
      pieces: [
        { data: `data: ${JSON.stringify({ type: 'start' })}\n\n` },
        ...[...text].map((ch) => ({ data: `data: ${JSON.stringify({ type: 'delta', text: ch })}\n\n`, delayMs: 5 })),
        { data: `data: ${JSON.stringify({ type: 'done' })}\n\n` },
      ],
    });
  });

  // ---- uploads ---------------------------------------------------------------
  app.route('POST', /^\/sessions\/(?<id>[^/]+)\/audio:prepareUpload$/, async (req, res, ctx) => {
    record(req, ctx);
    if (!(await tokenOk(bearer(req)))) return app.send(res, 401, { error: 'unauthenticated' });
    const b = ctx.json();
    if (!b || b.contentType !== 'audio/wav' || typeof b.fileSize !== 'number') {
      return app.send(res, 400, { error: 'contentType audio/wav and fileSize expected' });
    }
    const id = decodeURIComponent(ctx.params.id);
    const storagePath = `audio/${encodeURIComponent(id)}/${randomUUID()}.wav`;
    const sig = randomUUID();
    s.signatures.add(sig);
    app.send(res, 200, {
      uploadUrl: `http://${req.headers.host}/__storage/${storagePath}?sig=${sig}`,
      storagePath,
      headers: { 'x-upload-session': sig },
    });
  });

  app.route('POST', /^\/sessions\/(?<id>[^/]+)\/audio:commit$/, async (req, res, ctx) => {
    record(req, ctx);
    if (!(await tokenOk(bearer(req)))) return app.send(res, 401, { error: 'unauthenticated' });
    const b = ctx.json() ?? {};
    const o = s.storage.get(b.storagePath);
    if (!o) return app.send(res, 404, { error: 'no stored object at storagePath' });
    if (o.sha256 !== b.expectedPayloadSha256 || o.size !== b.expectedSizeBytes) {
      return app.send(res, 409, { error: 'stored object does not match', sha256: o.sha256, size: o.size });
    }
    app.send(res, 200, { ok: true, storagePath: b.storagePath });
  });

  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-methods': 'PUT, OPTIONS',
    'access-control-allow-headers': '*',
  };
  app.route('OPTIONS', '/__storage/*', (req, res) => { res.writeHead(204, cors); res.end(); });
  app.route('PUT', '/__storage/*', (req, res, ctx) => {
    const entry = record(req, ctx);
    if (!s.signatures.has(ctx.query.get('sig') ?? '')) return app.send(res, 403, 'SignatureDoesNotMatch', cors);
    const digest = sha256(ctx.body);
    const expected = req.headers['x-content-sha256'];
    if (expected && expected !== digest) return app.send(res, 400, 'BadDigest', cors);
    const declared = Number(req.headers['content-length']);
    if (declared !== ctx.body.length) return app.send(res, 400, 'IncompleteBody', cors);
    s.storage.set(ctx.params.rest, { size: ctx.body.length, sha256: digest, headers: entry.headers });
    res.writeHead(200, cors);
    res.end();
  });

  // Signed URLs for the page and for tests: POST /__control/exchange/sign → { url }.
  app.route('POST', '/__control/exchange/sign', (req, res, ctx) => {
    const key = ctx.json()?.key ?? `images/${randomUUID()}`;
    const sig = randomUUID();
    s.signatures.add(sig);
    app.send(res, 200, { url: `http://${req.headers.host}/__storage/${key}?sig=${sig}`, key });
  });

  app.route('GET', '/__exports/*', (req, res, ctx) => {
    record(req, ctx);
    const name = ctx.params.rest;
    const type = name.endsWith('.pdf') ? 'application/pdf' : 'application/octet-stream';
    app.send(res, 200, Buffer.from(`%PDF-1.4 export of ${name}\n`), { 'content-type': type });
  });

  // ---- WebSockets --------------------------------------------------------------
  const runScript = async (ws, script, conn) => {
    if (script.delayMs) await sleep(Number(script.delayMs));
    if (script.ping) ws.ping();
    for (const m of script.messages ?? []) ws.send(m);
    for (const b of script.binary ?? []) ws.send(Buffer.from(b, 'base64'));
    if (script.drop) { ws.terminate(); conn.dropped = true; return; }
    if (script.close) ws.close(1000, 'done');
  };
  const wsRoute = (kind) => async (ws, req, ctx) => {
    const script = s.ws[kind] ?? {};
    const conn = { kind, sessionId: ctx.params.id ?? null, tokenOk: await tokenOk(ctx.query.get('token') ?? ''), open: true };
    s.connections.push(conn);
    if (!conn.tokenOk) { ws.close(4401, 'unauthenticated'); return; }
    ws.on('message', (data, isBinary) => {
      s.frames.push({ kind, sessionId: conn.sessionId, binary: isBinary,
        data: isBinary ? Buffer.from(data).toString('base64') : data.toString('utf8') });
      if (kind === 'stream' && !isBinary && script.echoStop) {
        try {
          if (JSON.parse(data.toString('utf8')).event === 'stop') ws.send(JSON.stringify({ event: 'done' }));
        } catch { /* not JSON */ }
      }
    });
    ws.on('ping', () => s.frames.push({ kind, sessionId: conn.sessionId, ping: true }));
    ws.on('close', () => { conn.open = false; });
    if (kind === 'stream') ws.send(JSON.stringify({ event: 'connected' }));
    await runScript(ws, script, conn);
  };
  app.ws('/ws/sessions', wsRoute('sessions'));
  app.ws('/ws/stream/:id', wsRoute('stream'));

  // A rejected upgrade (bad token or a scripted status) is answered before the
  // generic upgrade handler takes the socket.
  app.server?.prependListener('upgrade', (req, socket) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const kind = url.pathname === '/ws/sessions' ? 'sessions' : url.pathname.startsWith('/ws/stream/') ? 'stream' : null;
    if (!kind) return;
    const status = s.ws[kind]?.reject ?? (s.tokens.has(url.searchParams.get('token') ?? '') ? 0
      : typeof app.state.verifyIdToken === 'function' && app.state.verifyIdToken(url.searchParams.get('token') ?? '') ? 0 : 401);
    if (!status) return;
    s.connections.push({ kind, rejected: status });
    socket.end(`HTTP/1.1 ${status} Rejected\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
  });
}
