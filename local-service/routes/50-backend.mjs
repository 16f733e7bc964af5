// Backend stand-in: the note-taking service's REST API for the desktop program, kept
// in memory (optionally mirrored to the JSON file named by TESSARAN_BACKEND_DATA).
//
// Authentication: every REST request carries "Authorization: Bearer <idToken>". When
// the identity stand-in has set app.state.verifyIdToken, a token is accepted when that
// function returns a user ({ uid | localId, email, ... }). Without it, any non-empty
// token whose text starts with "local-" is accepted, and the rest of the token is the
// user's id ("local-alice" is the user "alice").
//
// Test control (no authentication):
//   POST /__control/backend  { status, config, publicStatus, orbTheme, heartbeatDrain,
//                              users: { uid: accountFields }, inject: [rule], clearInjections }
//     rule: { method?, path, status?, body?, delayMs?, times? }; path is an exact path,
//     a prefix ending in "*", or "re:<regular expression>"; without a status only the
//     delay applies. A drain answer is e.g. { path: "*", status: 503, body: "DRAIN" }.
//   GET  /__control/backend  the request log and the accounts
//   POST /__control/backend/reset
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync, renameSync } from 'node:fs';

const BACKEND_PATHS = /^\/(sessions|folders|users|usage|analytics|presence|system|search|jobs|todos|imports|v1|translate|interview|health|terms|privacy|support)(?:[/:].*)?$/;

const DEFAULT_ORB_THEME = {
  themeId: 'local-teal',
  ring: { colors: ['#3EC7B7', '#22A699', '#E7F8F5'], glowColor: '#2ECDB0' },
  particle: { color: '#D98E3F' },
  core: { gradientStart: '#3EC7B7', gradientEnd: '#22A699' },
};

function freshData() {
  return { accounts: {}, sessions: {}, folders: {}, transcripts: {}, chunks: {}, turns: {}, profiles: {} };
}

function freshControl() {
  return {
    status: { mode: 'normal' },
    config: { maintenance: { enabled: false, allowLimitedMode: false }, featureFlags: {} },
    publicStatus: null,
    orbTheme: DEFAULT_ORB_THEME,
    heartbeatDrain: false,
    userPresets: {},
    rules: [],
    log: [],
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowIso = () => new Date().toISOString();

export function register(app) {
  const dataFile = process.env.TESSARAN_BACKEND_DATA || '';
  let data = freshData();
  let control = freshControl();
  if (dataFile && existsSync(dataFile)) {
    try { data = { ...freshData(), ...JSON.parse(readFileSync(dataFile, 'utf8')) }; } catch { data = freshData(); }
  }
  const save = () => {
    if (!dataFile) return;
    const tmp = `${dataFile}.tmp`;
    writeFileSync(tmp, JSON.stringify(data), { mode: 0o600 });
    renameSync(tmp, dataFile);
  };
  const reset = () => { data = freshData(); control = freshControl(); save(); };
  (app.state.resetHooks ??= []).push(reset);
  // Further backend modules (routes/5x-*.mjs) add their routes through `on` and share
  // the accounts, the data and the dispatcher below.
  const backend = { get data() { return data; }, get control() { return control; }, save };
  app.state.backend = backend;

  const send = (res, status, body) => app.send(res, status, body);

  // ---- control -------------------------------------------------------------
  app.route('POST', '/__control/backend/reset', (req, res) => { reset(); send(res, 200, { ok: true }); });
  app.route('GET', '/__control/backend', (req, res) => send(res, 200, { requests: control.log, accounts: data.accounts, sessions: Object.values(data.sessions) }));
  app.route('POST', '/__control/backend', (req, res, ctx) => {
    const b = ctx.json();
    if (!b || typeof b !== 'object') return send(res, 400, { error: 'JSON object expected' });
    if ('status' in b) control.status = b.status;
    if ('config' in b) control.config = b.config;
    if ('publicStatus' in b) control.publicStatus = b.publicStatus;
    if ('orbTheme' in b) control.orbTheme = b.orbTheme;
    if ('heartbeatDrain' in b) control.heartbeatDrain = Boolean(b.heartbeatDrain);
    if (b.clearInjections) control.rules = [];
    if (Array.isArray(b.inject)) control.rules.push(...b.inject.map((r) => ({ ...r })));
    if (b.users && typeof b.users === 'object') {
      for (const [uid, fields] of Object.entries(b.users)) {
        control.userPresets[uid] = { ...(control.userPresets[uid] ?? {}), ...fields };
        if (data.accounts[uid]) Object.assign(data.accounts[uid], fields);
      }
    }
    send(res, 200, { ok: true });
  });

  // ---- helpers -------------------------------------------------------------
  async function userOf(req) {
    const h = req.headers.authorization ?? '';
    const m = /^Bearer\s+(.+)$/.exec(h);
    const token = m ? m[1].trim() : '';
    if (!token) return null;
    if (typeof app.state.verifyIdToken === 'function') {
      const u = await app.state.verifyIdToken(token);
      if (!u) return null;
      const uid = u.uid ?? u.localId ?? u.user_id ?? u.sub;
      return uid ? { uid: String(uid), email: u.email ?? null, displayName: u.displayName ?? u.name ?? null } : null;
    }
    if (!token.startsWith('local-') || token.length <= 'local-'.length) return null;
    const uid = token.slice('local-'.length);
    return { uid, email: `${uid}@example.test`, displayName: uid };
  }

  function account(user) {
    let a = data.accounts[user.uid];
    if (!a) {
      a = {
        accountId: `acct-${user.uid}`,
        id: `acct-${user.uid}`,
        uid: user.uid,
        email: user.email,
        displayName: user.displayName,
        photoUrl: null,
        username: null,
        hasUsername: false,
        consentRequired: false,
        consents: null,
        createdAt: nowIso(),
        ...(control.userPresets[user.uid] ?? {}),
      };
      data.accounts[user.uid] = a;
      save();
    }
    return a;
  }

  const ownSessions = (acct) => Object.values(data.sessions).filter((s) => s.ownerId === acct.accountId && !s.deleted);
  const usage = (acct) => {
    const list = ownSessions(acct);
    return {
      sessionCount: list.length,
      totalRecordingSec: list.reduce((n, s) => n + (s.durationSec ?? 0), 0),
      totalRecordingCloudSec: 0,
      totalRecordingOnDeviceSec: list.reduce((n, s) => n + (s.durationSec ?? 0), 0),
      summaryInvocations: 0,
      quizInvocations: 0,
    };
  };

  function matches(rule, method, path) {
    if (rule.method && rule.method.toUpperCase() !== method) return false;
    const p = String(rule.path ?? '*');
    if (p.startsWith('re:')) return new RegExp(p.slice(3)).test(path);
    if (p.endsWith('*')) return path.startsWith(p.slice(0, -1));
    return p === path;
  }

  // ---- routes ----------------------------------------------------------------
  const table = [];
  const on = (method, re, handler, { open = false } = {}) => table.push({ method, re, handler, open });
  const sessionOf = (acct, id) => {
    const s = data.sessions[id];
    return s && !s.deleted && s.ownerId === acct.accountId ? s : null;
  };
  const SID = '(?<id>[^/:]+)';
  Object.assign(backend, { on, account, sessionOf, ownSessions, SID });

  on('GET', /^\/health$/, () => [200, { ok: true }], { open: true });
  on('GET', /^\/system\/status$/, () => [200, control.status], { open: true });
  on('GET', /^\/system\/config$/, () => [200, control.config], { open: true });
  on('GET', /^\/system\/orb-theme$/, () => [200, control.orbTheme]);
  on('GET', /^\/(terms|privacy|support)$/, (c) => [200, `Tessaran ${c.groups[0] ?? ''}`], { open: true });

  on('POST', /^\/users\/bootstrap$/, (c) => {
    const a = account(c.user);
    return [200, { accountId: a.accountId, hasUsername: a.hasUsername, username: a.username }];
  });
  on('GET', /^\/users\/me$/, (c) => {
    const a = account(c.user);
    const u = usage(a);
    return [200, { ...a, sessionCount: u.sessionCount, summaryCount: 0, quizCount: 0 }];
  });
  on('POST', /^\/users\/me\/consents$/, (c) => {
    const b = c.body ?? {};
    if (typeof b.termsVersion !== 'string' || typeof b.privacyVersion !== 'string') return [400, { error: 'termsVersion and privacyVersion required' }];
    const a = account(c.user);
    a.consents = { termsVersion: b.termsVersion, privacyVersion: b.privacyVersion, platform: b.platform ?? null, at: nowIso() };
    a.consentRequired = false;
    save();
    return [200, { ok: true }];
  });
  on('POST', /^\/users\/claim-username$/, (c) => {
    const name = c.body?.username;
    if (typeof name !== 'string' || !/^[a-z0-9_]{3,20}$/.test(name)) return [400, { error: 'invalid username' }];
    const a = account(c.user);
    const taken = Object.values(data.accounts).some((x) => x !== a && x.username === name);
    if (taken) return [409, { error: 'username taken' }];
    a.username = name;
    a.hasUsername = true;
    save();
    return [200, { username: name }];
  });
  on('GET', /^\/users\/me\/profile$/, (c) => [200, data.profiles[account(c.user).accountId] ?? { customSummaryPrompt: null, customQuizPrompt: null }]);
  on('PATCH', /^\/users\/me\/profile$/, (c) => {
    const a = account(c.user);
    data.profiles[a.accountId] = { customSummaryPrompt: c.body?.customSummaryPrompt ?? null, customQuizPrompt: c.body?.customQuizPrompt ?? null };
    save();
    return [200, data.profiles[a.accountId]];
  });
  on('GET', /^\/usage\/me\/summary$/, (c) => [200, usage(account(c.user))]);
  on('GET', /^\/usage\/analytics\/me\/timeline$/, () => [200, { timeline: [] }]);
  on('GET', /^\/analytics\/quiz$/, () => [200, { attempts: 0, completedAttempts: 0, completionRate: 0, avgAccuracy: 0, avgAnswered: 0, sessionsWithQuiz: 0, sessionsTested: 0 }]);

  on('POST', /^\/presence\/heartbeat$/, (c) => { account(c.user); return [200, { ok: true, drainMode: control.heartbeatDrain }]; });
  on('DELETE', /^\/presence\/heartbeat$/, () => [200, { ok: true }]);

  // Sessions
  on('GET', /^\/sessions$/, (c) => {
    const a = account(c.user);
    let list = ownSessions(a).sort((x, y) => (x.createdAt < y.createdAt ? 1 : -1));
    const mode = c.query.get('mode');
    if (mode) list = list.filter((s) => s.mode === mode);
    const limit = Math.max(1, Math.min(200, Number(c.query.get('limit')) || 50));
    const start = Number(c.query.get('cursor')) || 0;
    const items = list.slice(start, start + limit);
    const more = start + limit < list.length;
    return [200, { items, hasMore: more, nextCursor: more ? String(start + limit) : null }];
  });
  on('POST', /^\/sessions$/, (c) => {
    const a = account(c.user);
    const b = c.body ?? {};
    if (typeof b.title !== 'string') return [400, { error: 'title required' }];
    if (b.folderId != null && !data.folders[b.folderId]) return [404, { error: 'folder not found' }];
    const id = randomUUID();
    const s = {
      id, ownerId: a.accountId, title: b.title, clientSessionId: b.clientSessionId ?? null,
      mode: b.mode ?? 'lecture', transcriptionMode: b.transcriptionMode ?? null, folderId: b.folderId ?? null,
      status: 'recording', createdAt: nowIso(), updatedAt: nowIso(), durationSec: 0, tags: [], notes: '',
    };
    data.sessions[id] = s;
    save();
    return [200, s];
  });
  on('POST', /^\/sessions:batch-delete$/, (c) => {
    const a = account(c.user);
    const ids = Array.isArray(c.body?.ids) ? c.body.ids : [];
    for (const id of ids) { const s = sessionOf(a, id); if (s) s.deleted = true; }
    save();
    return [200, { deleted: ids.length }];
  });
  on('GET', /^\/(search\/sessions|sessions\/search)$/, (c) => {
    const a = account(c.user);
    const q = (c.query.get('q') ?? '').toLowerCase();
    const folder = c.query.get('folder_id');
    const items = ownSessions(a).filter((s) => String(s.title).toLowerCase().includes(q) && (!folder || s.folderId === folder));
    return [200, { items, hasMore: false }];
  });
  on('GET', new RegExp(`^/sessions/${SID}$`), (c) => { const s = sessionOf(c.acct(), c.id); return s ? [200, s] : [404, { error: 'session not found' }]; });
  on('PATCH', new RegExp(`^/sessions/${SID}$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    const { id: _i, ownerId: _o, ...patch } = c.body ?? {};
    Object.assign(s, patch, { updatedAt: nowIso() });
    save();
    return [200, s];
  });
  on('DELETE', new RegExp(`^/sessions/${SID}$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    s.deleted = true;
    save();
    return [200, { ok: true }];
  });
  on('POST', new RegExp(`^/sessions/${SID}:finalize$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    s.status = 'finalized';
    s.finalizedAt = nowIso();
    s.derivedPlan = c.body?.derivedPlan ?? {};
    save();
    return [200, { ok: true, session: s }];
  });
  on('GET', new RegExp(`^/sessions/${SID}/organization$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    return [200, { folderId: s.folderId, folderName: s.folderId ? data.folders[s.folderId]?.name ?? null : null }];
  });
  on('PUT', new RegExp(`^/sessions/${SID}/organization$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    const fid = c.body?.folderId ?? null;
    if (fid !== null && !data.folders[fid]) return [404, { error: 'folder not found' }];
    s.folderId = fid;
    s.updatedAt = nowIso();
    save();
    return [200, { folderId: fid }];
  });
  on('PATCH', new RegExp(`^/sessions/${SID}/(tags|notes)$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    const field = c.groups[1];
    s[field] = c.body?.[field] ?? (field === 'tags' ? [] : '');
    save();
    return [200, s];
  });
  on('POST', new RegExp(`^/sessions/${SID}/transcript$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    if (typeof c.body?.transcriptText !== 'string') return [400, { error: 'transcriptText required' }];
    data.transcripts[s.id] = { transcriptText: c.body.transcriptText, source: c.body.source ?? null, isFinal: Boolean(c.body.isFinal), updatedAt: nowIso() };
    save();
    return [200, { ok: true }];
  });
  on('GET', new RegExp(`^/sessions/${SID}/transcript$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    return [200, data.transcripts[s.id] ?? { transcriptText: '', source: null, isFinal: false }];
  });
  on('POST', new RegExp(`^/sessions/${SID}/transcript_chunks:append$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    const chunks = Array.isArray(c.body?.chunks) ? c.body.chunks : [];
    (data.chunks[s.id] ??= []).push(...chunks);
    save();
    return [200, { appended: chunks.length }];
  });
  on('GET', new RegExp(`^/sessions/${SID}/transcript_chunks$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    return s ? [200, { items: data.chunks[s.id] ?? [] }] : [404, { error: 'session not found' }];
  });
  on('POST', new RegExp(`^/sessions/${SID}/turns:batchUpsert$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    if (!s) return [404, { error: 'session not found' }];
    const turns = Array.isArray(c.body?.turns) ? c.body.turns : [];
    const byKey = new Map((data.turns[s.id] ?? []).map((t) => [t.stableKey ?? t.id, t]));
    for (const t of turns) byKey.set(t.stableKey ?? t.id, t);
    data.turns[s.id] = [...byKey.values()];
    save();
    return [200, { upserted: turns.length }];
  });
  on('GET', new RegExp(`^/sessions/${SID}/turns$`), (c) => {
    const s = sessionOf(c.acct(), c.id);
    return s ? [200, { items: data.turns[s.id] ?? [] }] : [404, { error: 'session not found' }];
  });

  // Folders
  const ownFolders = (a) => Object.values(data.folders).filter((f) => f.ownerId === a.accountId);
  on('GET', /^\/folders$/, (c) => [200, { folders: ownFolders(account(c.user)) }]);
  on('POST', /^\/folders$/, (c) => {
    const a = account(c.user);
    const name = typeof c.body?.name === 'string' ? c.body.name.trim() : '';
    if (!name) return [400, { error: 'name required' }];
    const f = { id: randomUUID(), ownerId: a.accountId, name, createdAt: nowIso(), updatedAt: nowIso() };
    data.folders[f.id] = f;
    save();
    return [200, f];
  });
  const folderOf = (a, id) => { const f = data.folders[id]; return f && f.ownerId === a.accountId ? f : null; };
  on('PATCH', new RegExp(`^/folders/${SID}$`), (c) => {
    const f = folderOf(c.acct(), c.id);
    if (!f) return [404, { error: 'folder not found' }];
    if (typeof c.body?.name === 'string' && c.body.name.trim()) f.name = c.body.name.trim();
    f.updatedAt = nowIso();
    save();
    return [200, f];
  });
  on('DELETE', new RegExp(`^/folders/${SID}$`), (c) => {
    const f = folderOf(c.acct(), c.id);
    if (!f) return [404, { error: 'folder not found' }];
    delete data.folders[f.id];
    for (const s of Object.values(data.sessions)) if (s.folderId === f.id) s.folderId = null;
    save();
    return [200, { ok: true }];
  });
  on('GET', new RegExp(`^/folders/${SID}/sessions$`), (c) => {
    const a = c.acct();
    const f = folderOf(a, c.id);
    if (!f) return [404, { error: 'folder not found' }];
    const limit = Math.max(1, Number(c.query.get('limit')) || 100);
    return [200, { sessions: ownSessions(a).filter((s) => s.folderId === f.id).slice(0, limit) }];
  });

  // The public status document is fetched by the page itself, from another origin.
  app.route('GET', '/public/status.json', (req, res) => {
    const cors = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (!control.publicStatus) return app.send(res, 404, { error: 'not found' }, cors);
    app.send(res, 200, control.publicStatus, cors);
  });

  app.route('*', BACKEND_PATHS, async (req, res, ctx) => {
    const method = req.method;
    const path = ctx.url.pathname;
    const body = ctx.json();
    const entry = { method, path, query: ctx.url.search, body: body === undefined ? ctx.body.toString('utf8') : body, uid: null, at: nowIso() };
    control.log.push(entry);
    if (control.log.length > 2000) control.log.splice(0, control.log.length - 2000);

    for (const rule of control.rules) {
      if (!matches(rule, method, path)) continue;
      if (typeof rule.times === 'number') {
        if (rule.times <= 0) continue;
        rule.times -= 1;
      }
      if (rule.delayMs) await sleep(Number(rule.delayMs));
      if (rule.status) {
        const b = rule.body ?? '';
        return app.send(res, Number(rule.status), typeof b === 'string' ? b : b);
      }
      break;
    }

    for (const r of table) {
      if (r.method !== method) continue;
      const m = r.re.exec(path);
      if (!m) continue;
      let user = null;
      if (!r.open) {
        user = await userOf(req);
        if (!user) return send(res, 401, { error: 'unauthenticated' });
        entry.uid = user.uid;
      }
      if (body === undefined) return send(res, 400, { error: 'invalid JSON body' });
      const id = m.groups?.id !== undefined ? decodeURIComponent(m.groups.id) : undefined;
      const c = { user, id, body, query: ctx.query, groups: m.slice(1), acct: () => account(user), origin: `http://${req.headers.host ?? '127.0.0.1'}` };
      const [status, out] = await r.handler(c);
      return send(res, status, out);
    }
    send(res, 404, { error: 'not found', path });
  });
}
