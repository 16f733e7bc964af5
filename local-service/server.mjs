// Local stand-in service. Every module in routes/ exports register(app) and adds
// its own routes; modules load in file-name order, middleware before routes.
import http from 'node:http';
import { readdirSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));

function compile(pattern) {
  if (pattern instanceof RegExp) return (p) => { const m = pattern.exec(p); return m ? (m.groups ?? {}) : null; };
  const names = [];
  const re = new RegExp('^' + pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&')
    .replace(/\*$/, '(?<rest>.*)')
    .replace(/:([A-Za-z_]+)/g, (_, n) => { names.push(n); return `(?<${n}>[^/]+)`; }) + '$');
  return (p) => {
    const m = re.exec(p);
    if (!m) return null;
    const out = {};
    for (const [k, v] of Object.entries(m.groups ?? {})) out[k] = k === 'rest' ? v : decodeURIComponent(v);
    return out;
  };
}

export function createApp() {
  const routes = [];
  const wsRoutes = [];
  const middleware = [];
  const app = {
    state: {},
    route(method, pattern, handler) { routes.push({ method: method.toUpperCase(), match: compile(pattern), handler }); },
    ws(pattern, handler) { wsRoutes.push({ match: compile(pattern), handler }); },
    use(fn) { middleware.push(fn); },
    send(res, status, body = '', headers = {}) {
      const isJson = body !== null && typeof body === 'object' && !Buffer.isBuffer(body);
      const data = isJson ? JSON.stringify(body) : body;
      res.writeHead(status, { 'content-type': isJson ? 'application/json' : 'text/plain; charset=utf-8', ...headers });
      res.end(data);
    },
  };

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const ctx = {
      url, query: url.searchParams, body, params: {},
      json() { try { return body.length ? JSON.parse(body.toString('utf8')) : null; } catch { return undefined; } },
      form() { return new URLSearchParams(body.toString('utf8')); },
    };
    try {
      for (const fn of middleware) if (await fn(req, res, ctx)) return;
      for (const r of routes) {
        if (r.method !== '*' && r.method !== req.method) continue;
        const params = r.match(url.pathname);
        if (!params) continue;
        ctx.params = params;
        await r.handler(req, res, ctx);
        return;
      }
      app.send(res, 404, { error: 'not found', path: url.pathname });
    } catch (e) {
      if (!res.headersSent) app.send(res, 500, { error: String(e?.message ?? e) });
      else res.destroy();
    }
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    for (const r of wsRoutes) {
      const params = r.match(url.pathname);
      if (!params) continue;
      wss.handleUpgrade(req, socket, head, (ws) => r.handler(ws, req, { url, query: url.searchParams, params }));
      return;
    }
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
  });

  app.server = server;
  return app;
}

export async function loadRoutes(app) {
  const dir = path.join(here, 'routes');
  for (const f of readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(dir, f)).href);
    mod.register(app);
  }
}

export async function start({ port = 8000, host = '127.0.0.1' } = {}) {
  const app = createApp();
  await loadRoutes(app);
  await new Promise((resolve) => app.server.listen(port, host, resolve));
  app.port = app.server.address().port;
  app.origin = `http://${host}:${app.port}`;
  return app;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const i = process.argv.indexOf('--port');
  const port = i > 0 ? Number(process.argv[i + 1]) : 8000;
  const app = await start({ port });
  // The chosen port on the first line lets tests start the service on port 0.
  console.log(`listening ${app.origin}`);
}
