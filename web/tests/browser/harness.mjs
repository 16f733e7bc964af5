// Browser-test harness: builds the page, serves it on localhost with the shell's
// content security policy, starts the local stand-in service and drives Debian's
// Chromium through playwright-core with a fake native side. Each feature's tests
// live in one file `tests/browser/<feature>.browser.mjs`, registered with `test`;
// run.mjs runs them all (or `--only <feature>`).
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFileSync, readdirSync, existsSync, statSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { inspect, isDeepStrictEqual } from 'node:util';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { WebSocket } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '../..');
export const repoDir = path.resolve(webDir, '..');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.json': 'application/json' };

/** The page's build, plus every gallery page at /tests/browser/gallery/<name>.html and the `extra` entry pages ({name: html file}). */
export async function buildPage(outDir, extra = {}) {
  // Loaded here: the test-runner workers, which never build, do without it.
  const { build } = await import('vite');
  const gallery = Object.fromEntries(
    readdirSync(path.join(here, 'gallery')).filter((f) => f.endsWith('.html')).map((f) => [f.slice(0, -5), path.join(here, 'gallery', f)]),
  );
  await build({
    root: webDir,
    configFile: path.join(webDir, 'vite.config.ts'),
    logLevel: 'error',
    build: {
      outDir,
      emptyOutDir: true,
      rolldownOptions: { input: { ...gallery, ...extra, index: path.join(webDir, 'index.html') } },
    },
  });
}

/** Serves the built page; unknown paths get index.html as the shell's history routing needs. */
export function servePage(distDir, servicePort) {
  const csp = [
    "default-src 'self'", "script-src 'self'", "style-src 'self' 'unsafe-inline'", `img-src 'self' data: blob: http://127.0.0.1:${servicePort}`,
    "font-src 'self'", `connect-src 'self' http://127.0.0.1:${servicePort} http://127.0.0.1:8000`,
    `media-src 'self' blob: data: http://127.0.0.1:${servicePort}`,
  ].join('; ');
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(distDir, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(distDir, 'index.html');
    if (!existsSync(file)) {
      res.writeHead(404, { 'content-security-policy': csp });
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'content-security-policy': csp });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://localhost:${server.address().port}` })));
}

/** The stand-in on a port of its own; it gets SIGKILL when this process ends, however it ends. */
export async function startService() {
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', process.execPath, path.join(repoDir, 'local-service/server.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const rl = createInterface({ input: child.stdout });
  const line = await new Promise((resolve, reject) => {
    rl.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`local service exited with ${code}`)));
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:(\d+))$/.exec(line);
  if (!m) throw new Error(`unexpected first line from the local service: ${line}`);
  return { child, origin: m[1], port: Number(m[2]) };
}

export async function control(service, body) {
  const r = await fetch(`${service.origin}/__control/backend`, { method: 'POST', body: JSON.stringify(body) });
  if (!r.ok) throw new Error(`control failed: ${r.status}`);
}

/** The local-storage key under which the page keeps `key` for the account `uid`. */
export const accountItem = (uid, key) => `tessaran:account:${encodeURIComponent(uid)}/${key}`;

/** Before each page loads: the account `uid` has asked for the summaries of the sessions `ids` on this computer. */
export const consentSummaries = (context, uid, ids) =>
  context.addInitScript(([key, list]) => localStorage.setItem(key, JSON.stringify(list)), [accountItem(uid, 'tessaran:summaryConsentSessions'), ids]);

export async function backendLog(service) {
  return (await (await fetch(`${service.origin}/__control/backend`)).json());
}

/** The native side as the page sees it: sign-in, the REST proxy to the local service, shell ops. */
export function createNative(service, opts = {}) {
  const state = {
    session: null, calls: [], shellCalls: [], emitted: [], version: opts.version ?? '1.3.5', update: opts.update ?? null, relaunched: false,
    // The backend the proxy calls: the stand-in, or what set_api_base_url named.
    baseUrl: null,
  };
  // An ID token from the identity stand-in when it is there, else a "local-" token.
  const signIn = async (uid) => {
    const user = { localId: uid, email: `${uid}@example.test`, displayName: uid, photoUrl: null };
    let token = `local-${uid}`;
    const r = await fetch(`${service.origin}/__control/identity/session`, {
      method: 'POST', body: JSON.stringify({ uid, email: user.email, displayName: uid }),
    }).catch(() => null);
    if (r && r.ok) token = (await r.json()).idToken ?? token;
    state.session = { token, user };
    return user;
  };
  // As the native proxy: the caller's headers under its own, {data, status} on request.
  const OWN = new Set(['authorization', 'content-type', 'host', 'content-length', 'transfer-encoding', 'connection']);
  const proxy = async (method, args) => {
    if (!state.session) throw 'Not authenticated';
    const headers = {};
    for (const [k, v] of Object.entries(args.headers ?? {})) if (!OWN.has(k.toLowerCase())) headers[k] = v;
    // A connection that ends fails as the native proxy's does: before the reply's head
    // "Network error: ", after it "Failed to read response: ".
    const r = await fetch(`${state.baseUrl ?? service.origin}${args.path}`, {
      method,
      headers: { ...headers, authorization: `Bearer ${state.session.token}`, 'content-type': 'application/json' },
      body: method === 'GET' || method === 'DELETE' ? undefined : JSON.stringify(args.body ?? {}),
    }).catch((e) => Promise.reject(`Network error: ${e?.cause?.message ?? e?.message ?? e}`));
    const text = await r.text().catch((e) => Promise.reject(`Failed to read response: ${e?.message ?? e}`));
    if (!r.ok) throw `${r.status}: ${text.slice(0, 500)}`;
    let data;
    try { data = JSON.parse(text); } catch { data = text === '' && (method === 'PUT' || method === 'DELETE') ? { status: 'ok' } : { status: 'ok', raw: text }; }
    return args.withStatus ? { data, status: r.status } : data;
  };
  // As the streaming proxy: every `data: ` block of the reply becomes a `chat-stream`
  // event, and the command answers once the body has ended.
  const streamPost = async (args) => {
    if (!state.session) throw 'Not authenticated';
    const r = await fetch(`${state.baseUrl ?? service.origin}${args.path}`, {
      method: 'POST',
      headers: { authorization: `Bearer ${state.session.token}`, 'content-type': 'application/json', accept: 'text/event-stream' },
      body: JSON.stringify(args.body ?? null),
    });
    if (!r.ok) throw `${r.status}: ${(await r.text()).slice(0, 500)}`;
    const decoder = new TextDecoder();
    let buffer = '';
    for await (const piece of r.body) {
      buffer += decoder.decode(piece, { stream: true });
      for (let at = buffer.indexOf('\n\n'); at >= 0; at = buffer.indexOf('\n\n')) {
        const block = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        if (!block.startsWith('data: ')) continue;
        let value;
        try { value = JSON.parse(block.slice(6)); } catch { continue; }
        await deliver('chat-stream', value);
      }
    }
    return null;
  };
  // The session-events connection, as the native side keeps it: one at a time, each
  // server message delivered as `session-event`.
  let events = null;
  const closeEvents = () => {
    events?.ws.close();
    events = null;
  };
  const connectEvents = async () => {
    closeEvents();
    if (!state.session) throw 'Not authenticated';
    const ws = new WebSocket(`${(state.baseUrl ?? service.origin).replace(/^http/, 'ws')}/ws/sessions?token=${state.session.token}`);
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', (e) => reject(`Failed to connect session events: WebSocket connect failed: ${e.message}`));
    });
    ws.on('message', (data, binary) => {
      if (binary) return;
      const rawJson = data.toString('utf8');
      let m;
      try { m = JSON.parse(rawJson); } catch { return; }
      const text = (v) => (typeof v === 'string' ? v : null);
      void deliver('session-event', { eventType: text(m?.event) ?? 'unknown', sessionId: text(m?.sessionId) ?? '', rawJson });
    });
    events = { ws, subscribed: new Set() };
    return null;
  };
  const subscription = (action) => ({ sessionId }) => {
    if (!events) throw 'Session events not connected';
    const had = events.subscribed.has(sessionId);
    if (action === 'subscribe' ? had : !had) return null;
    if (action === 'subscribe') events.subscribed.add(sessionId);
    else events.subscribed.delete(sessionId);
    events.ws.send(JSON.stringify({ action, sessionId }));
    return null;
  };
  state.sessionEvents = () => (events ? [...events.subscribed] : null);
  // As the native signed upload: strict base64, the PUT without the user's token.
  const uploadBytes = async ({ uploadUrl, contentType, dataBase64, extraHeaders }) => {
    const bytes = Buffer.from(dataBase64, 'base64');
    if (bytes.toString('base64') !== dataBase64) throw 'base64 デコード失敗: not canonical base64';
    const headers = { ...extraHeaders };
    if (!Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) headers['content-type'] = contentType;
    const r = await fetch(uploadUrl, { method: 'PUT', headers, body: bytes });
    if (!r.ok) throw `Upload failed with status ${r.status} ${r.statusText}: ${await r.text()}`;
    return { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
  };
  state.closeSessionEvents = closeEvents;
  const commands = {
    connect_session_events: connectEvents,
    disconnect_session_events: () => { closeEvents(); return null; },
    subscribe_session: subscription('subscribe'),
    unsubscribe_session: subscription('unsubscribe'),
    upload_bytes_to_url: uploadBytes,
    get_auth_state: () => ({ isAuthenticated: !!state.session, user: state.session?.user ?? null }),
    sign_in_google: () => signIn(opts.uid ?? 'alice'),
    sign_in_apple: () => signIn(opts.uid ?? 'alice'),
    sign_in_line: () => signIn(opts.uid ?? 'alice'),
    sign_out: () => { state.session = null; return null; },
    set_api_base_url: (a) => { state.baseUrl = a.url ?? null; return null; },
    get_app_config: () => ({ apiBaseUrl: state.baseUrl ?? service.origin, sherpaModelPath: null, recordingDeviceIndex: null, globalShortcuts: opts.globalShortcuts ?? { registered: true, error: null } }),
    api_get: (a) => proxy('GET', a),
    api_post: (a) => proxy('POST', a),
    api_put: (a) => proxy('PUT', a),
    api_patch: (a) => proxy('PATCH', a),
    api_delete: (a) => proxy('DELETE', a),
    api_stream_post: streamPost,
    check_model_status: () => ({ isReady: true, missingFiles: [], modelDir: '/models/speech' }),
    load_sherpa_model: () => null,
    get_recording_status: () => ({ isRecording: false, isPaused: false, sessionId: null }),
    check_microphone_permission: () => true,
    check_screen_capture_permission: () => ({ status: 'authorized', canRequest: false }),
    start_recording: () => null,
    list_cached_sessions: () => [],
    discard_recording: () => 0,
    evict_cached_audio: () => false,
    show_overlay: () => null,
    hide_overlay: () => null,
    sync_overlay_state: () => null,
    ...(opts.commands ?? {}),
  };
  // Every window of every attached browser hears every event, the emitting one included.
  const contexts = new Set();
  const deliver = (event, payload) => Promise.all(
    [...contexts].flatMap((c) => c.pages()).map((p) => p.evaluate(([e, v]) => window.__tessaranDeliver?.(e, v), [event, payload]).catch(() => undefined)),
  );
  const shell = {
    'app.version': () => state.version,
    'window.startDragging': () => null,
    'window.show': () => null,
    'window.setSize': () => null,
    'window.setIgnoreCursorEvents': () => null,
    'opener.open': () => null,
    'updater.check': () => state.update,
    'updater.downloadAndInstall': async (a) => {
      for (const p of [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 100 } }, { event: 'Finished' }]) await deliver(a.channel, p);
      return null;
    },
    'process.relaunch': () => { state.relaunched = true; return null; },
    ...(opts.shell ?? {}),
  };
  async function handle(kind, name, args) {
    if (kind === 'invoke') {
      state.calls.push({ cmd: name, args });
      const fn = commands[name];
      if (!fn) throw `Command ${name} not found`;
      return await fn(args);
    }
    if (kind === 'shell') {
      state.shellCalls.push({ op: name, args });
      const fn = shell[name];
      if (!fn) throw `Command ${name} not found`;
      return await fn(args);
    }
    if (kind === 'emit') {
      state.emitted.push({ event: name, payload: args.payload });
      void deliver(name, args.payload);
      return null;
    }
    if (kind === 'listen') return null;
    throw `unknown kind ${kind}`;
  }
  return {
    state,
    deliver,
    signIn,
    async attach(context) {
      contexts.add(context);
      context.on('close', () => contexts.delete(context));
      await context.exposeBinding('__tessaranNative', async (_src, text) => {
        const { kind, name, args } = JSON.parse(text);
        try {
          return JSON.stringify({ ok: true, value: (await handle(kind, name, args)) ?? null });
        } catch (e) {
          return JSON.stringify({ ok: false, error: typeof e === 'string' ? e : String(e?.message ?? e) });
        }
      });
      await context.addInitScript({ path: path.join(here, 'fake-native.js') });
    },
  };
}

// The Chromium a test-runner worker starts once for all its tests; without it, or for
// Chromium switches of its own, a browser gets a Chromium of its own. The signals
// that end a run are the runner's to handle (it closes its browsers and ends); a
// Chromium ends by itself when the process that launched it is gone.
let shared = null;
const launch = (args = []) => chromium.launch({
  executablePath: '/usr/bin/chromium', headless: true, args: [...CHROMIUM_ARGS, ...args], handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
});

/** Starts the worker's Chromium unless it runs. */
export async function startBrowser() {
  if (!shared?.isConnected()) shared = await launch();
  return shared;
}

/** Ends the worker's Chromium. */
export async function closeBrowser() {
  await shared?.close();
  shared = null;
}

/** A fresh browser context per test; requests that leave the test's own origins are recorded. */
export async function openBrowser(native, allowedOrigins, { colorScheme = 'light', reducedMotion = 'no-preference', args = [] } = {}) {
  const own = shared && !args.length ? null : await launch(args);
  const context = await (own ?? (await startBrowser())).newContext({
    viewport: { width: 1280, height: 800 },
    colorScheme,
    locale: 'ja-JP',
    timezoneId: 'Asia/Tokyo',
    reducedMotion,
  });
  const foreign = [];
  const problems = [];
  context.on('request', (req) => {
    const u = req.url();
    if (!allowedOrigins.some((o) => u.startsWith(o)) && !u.startsWith('data:') && !u.startsWith('blob:')) foreign.push(u);
  });
  await native.attach(context);
  const page = await context.newPage();
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/.test(m.text())) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  return {
    context, page, foreign, problems,
    async close() {
      await context.close();
      await own?.close();
    },
  };
}

export function ensureDir(dir) {
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The registry of tests and what they share: feature files call `test`, run.mjs
// fills `env` in each worker (its stand-in service and served site, the screenshot folder).
export const tests = [];
export const env = { service: null, site: null, shotDir: null };

/**
 * Registers a browser test under a name (the feature file's name is put in front).
 * `devBackend`: the test switches the page to its "dev" backend, the stand-in the build names.
 */
export function test(name, fn, { devBackend = false } = {}) {
  tests.push({ name, fn, devBackend });
}

/** Waits until `check` holds (the fake native side hears the page asynchronously). */
export async function eventually(check, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

/**
 * Waits until `read()` gives `want` (deep-equal), as a page shows a value only once it
 * has re-rendered; fails naming `what`, the value wanted and the last one read.
 */
export async function eventuallyEqual(read, want, what, ms = 10_000) {
  let last;
  try {
    await eventually(async () => isDeepStrictEqual((last = await read()), want), what, ms);
  } catch (e) {
    throw new Error(`${e.message}: wanted ${inspect(want)}, last read ${inspect(last)}`);
  }
}

/** A browser on the page's site; afterwards no request left it and no page error or CSP refusal occurred. */
export async function withBrowser(native, fn, opts) {
  // The page itself reaches only its own site and, for signed media URLs, the stand-in.
  // Its animations end at once: nothing keeps the compositor drawing between steps, and
  // an element is steady for a click as soon as it shows.
  const b = await openBrowser(native, [env.site.origin, env.service.origin], { reducedMotion: 'reduce', ...opts });
  try {
    await fn(b.page, b);
    assert.deepEqual(b.foreign, [], 'requests to other origins');
    assert.deepEqual(b.problems, [], 'security-policy violations or page errors');
  } finally {
    await b.close();
    native.state.closeSessionEvents();
  }
}

/** The overlay window's page in the browser context of the main window, and the errors it throws. */
export async function openOverlay(context) {
  const overlay = await context.newPage();
  const errors = [];
  overlay.on('pageerror', (e) => errors.push(e.message));
  await overlay.setViewportSize({ width: 540, height: 560 });
  await overlay.goto(`${env.site.origin}/index.html?view=overlay#overlay`);
  return { overlay, errors };
}

/** Opens session `id` from the library's wide list; returns the detail pane once its title `title` shows. */
export async function openFromLibrary(page, id, title) {
  await page.goto(`${env.site.origin}/`);
  await page.getByTestId('app-shell').waitFor();
  await page.keyboard.press('Control+2');
  await page.getByTestId('library-wide').locator(`[data-session-id="${id}"]`).click();
  const pane = page.getByTestId('detail-pane');
  await pane.getByRole('heading', { level: 1, name: title }).waitFor();
  return pane;
}

/** A native side whose user `uid` is signed in already. */
export async function signedIn(uid, opts = {}) {
  const native = createNative(env.service, opts);
  await native.signIn(uid);
  return native;
}

/**
 * Screenshot of the page (fonts loaded) as `<name>.png` in the screenshot folder, or of
 * one element when a locator is given; returns its path.
 */
export async function shot(page, name, locator) {
  await page.evaluate(() => document.fonts.ready);
  const file = path.join(env.shotDir, `${name}.png`);
  await (locator ?? page).screenshot({ path: file });
  return file;
}

// A PNG of w×h pixels, a gradient between two colours.
export function png(w, h, [r0, g0, b0], [r1, g1, b1]) {
  const rows = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; y++) {
    rows[y * (1 + 3 * w)] = 0;
    for (let x = 0; x < w; x++) {
      const t = (x + y) / (w + h);
      const at = y * (1 + 3 * w) + 1 + 3 * x;
      rows[at] = r0 + (r1 - r0) * t;
      rows[at + 1] = g0 + (g1 - g0) * t;
      rows[at + 2] = b0 + (b1 - b0) * t;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

/** The pixels of a PNG as the browser writes its screenshots (8-bit RGB or RGBA): {width, height, rgb(x, y)} with rgb as "rrggbb". */
export function pngPixels(file) {
  const at = (i) => file.readUInt32BE(i);
  const width = at(16);
  const height = at(20);
  const channels = { 2: 3, 6: 4 }[file[25]];
  if (file[24] !== 8 || !channels || file[28] !== 0) throw new Error('an 8-bit RGB or RGBA PNG without interlacing');
  const parts = [];
  for (let i = 8; i < file.length; i += 12 + at(i)) if (file.toString('ascii', i + 4, i + 8) === 'IDAT') parts.push(file.subarray(i + 8, i + 8 + at(i)));
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      px[y * stride + x] = (v + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
  }
  const rgb = (x, y) => px.subarray((y * width + x) * channels, (y * width + x) * channels + 3).toString('hex');
  return { width, height, rgb };
}
