// Sessions: the list (newest first, in pages), search, create, read, change, delete,
// finalise, tags and notes. Answers are sessionView()s (lib/records.mjs).
//
//   GET  /sessions?limit&cursor&order&mode&from_date&to_date  { items, hasMore, nextCursor }
//        limit 1-200 (50 when absent); the cursor is the opaque text of the last page;
//        from_date and to_date ("yyyy-MM-dd") keep the sessions created on those days
//        and the days between, days of this machine's time zone as the page counts them
//   POST /sessions {title, clientSessionId?, mode?, transcriptionMode?, folderId?}
//   GET|PATCH|DELETE /sessions/{id}; POST /sessions/{id}:finalize; POST /sessions:batch-delete
//   PATCH /sessions/{id}/tags {tags}, /sessions/{id}/notes {notes}
//   GET  /search/sessions?q&folder_id&limit&cursor and /sessions/search (the same):
//        titles containing q (any case), newest first, { items, hasMore, nextCursor };
//        limit 1-200 (100 when absent)
// Failures: 400 bad input, 404 a session the user cannot see, 403 a change by a
// member who is not the owner.
//
// Control key (POST /__control) `seed`: { folders: [{ owner, name, id?, createdAt?,
//   updatedAt? }], sessions: [{ owner, title, id?, folderId?, members?: [{ uid, role }],
//   transcript?: text, turns?: [turn], artifacts?: { <type>: artifact as answered },
//   audioSeconds?: a recording of that length (a WAV tone), ...any session fields }] }
//   → { folders: [ids], sessions: [ids] }
import { wav } from '../lib/wav.mjs';
import { account, dropSession, localDay, newId, notify, nowIso, patchable, sessionFor, sessionView, sessionsOf, withSession } from '../lib/records.mjs';

const encodeCursor = (s) => Buffer.from(JSON.stringify([s.createdAt, s.id])).toString('base64url');
function decodeCursor(text) {
  try {
    const [createdAt, id] = JSON.parse(Buffer.from(text, 'base64url').toString('utf8'));
    return typeof createdAt === 'string' && typeof id === 'string' ? { createdAt, id } : null;
  } catch { return null; }
}
const DATE = /^\d{4}-\d{2}-\d{2}$/;
// One page of `list` (sorted by `cmp`) after the query's cursor: [{ items, hasMore,
// nextCursor }, null], or [null, a 400] for a bad limit or cursor.
function pageOf(q, list, cmp, defaultLimit) {
  const limit = q.has('limit') ? Number(q.get('limit')) : defaultLimit;
  if (!Number.isInteger(limit) || limit < 1) return [null, [400, { error: 'limit must be a positive whole number' }]];
  if (q.get('cursor')) {
    const after = decodeCursor(q.get('cursor'));
    if (!after) return [null, [400, { error: 'invalid cursor' }]];
    list = list.filter((s) => cmp(s, after) > 0);
  }
  const items = list.slice(0, Math.min(limit, 200));
  const hasMore = list.length > items.length;
  return [{ items, hasMore, nextCursor: hasMore ? encodeCursor(items.at(-1)) : null }, null];
}
const compare = (a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

function seed(value, svc) {
  const { store } = svc;
  const out = { folders: [], sessions: [] };
  for (const f of value?.folders ?? []) {
    if (typeof f.owner !== 'string' || typeof f.name !== 'string') throw new Error('seed: a folder needs owner and name');
    const id = f.id ?? newId();
    const { owner, ...fields } = f;
    store.table('folders')[id] = { createdAt: nowIso(), updatedAt: nowIso(), ...fields, id, ownerUid: owner };
    out.folders.push(id);
  }
  for (const s of value?.sessions ?? []) {
    if (typeof s.owner !== 'string' || typeof s.title !== 'string') throw new Error('seed: a session needs owner and title');
    const { owner, transcript, turns, artifacts, audioSeconds, ...fields } = s;
    if (fields.folderId != null && store.table('folders')[fields.folderId]?.ownerUid !== owner) throw new Error(`seed: ${owner} has no folder ${fields.folderId}`);
    const id = s.id ?? newId();
    store.table('sessions')[id] = { mode: 'lecture', status: 'finalized', folderId: null, durationSec: 0, tags: [], notes: '',
      members: [], createdAt: nowIso(), updatedAt: nowIso(), ...fields, id, ownerUid: owner };
    if (typeof transcript === 'string') store.table('transcripts')[id] = { transcriptText: transcript, source: 'seed', isFinal: true, updatedAt: nowIso() };
    if (Array.isArray(turns)) store.table('turns')[id] = turns;
    if (artifacts && typeof artifacts === 'object') store.table('artifacts')[id] = structuredClone(artifacts);
    if (audioSeconds !== undefined) {
      if (typeof audioSeconds !== 'number' || !(audioSeconds > 0)) throw new Error('seed: audioSeconds must be a positive number');
      const storagePath = `audio/${id}/seed.wav`;
      const blob = store.putBlob(storagePath, wav(audioSeconds), { contentType: 'audio/wav' });
      const session = store.table('sessions')[id];
      session.media = { audio: { storagePath, sizeBytes: blob.size, durationSec: audioSeconds, committedAt: nowIso() } };
      if (!session.durationSec) session.durationSec = audioSeconds;
    }
    out.sessions.push(id);
  }
  store.save();
  return out;
}

export default {
  name: 'sessions',
  control: { seed },

  mount(r, svc) {
    const { store } = svc;
    const view = (c, s, opts) => sessionView(store, s, c.user, opts);
    const changed = (s, event, fields) => {
      s.updatedAt = nowIso();
      store.save();
      notify(svc, s.id, event, fields);
    };

    r.get('/sessions', (c) => {
      const q = c.query;
      const order = q.get('order') === 'asc' ? 1 : -1;
      const cmp = (a, b) => compare(a, b) * order;
      let list = sessionsOf(store, c.user).sort(cmp);
      if (q.get('mode')) list = list.filter((s) => s.mode === q.get('mode'));
      for (const k of ['from_date', 'to_date']) if (q.has(k) && !DATE.test(q.get(k))) return [400, { error: `${k} must be yyyy-MM-dd` }];
      if (q.has('from_date')) list = list.filter((s) => localDay(s.createdAt) >= q.get('from_date'));
      if (q.has('to_date')) list = list.filter((s) => localDay(s.createdAt) <= q.get('to_date'));
      const [page, fail] = pageOf(q, list, cmp, 50);
      return fail ?? [200, { ...page, items: page.items.map((s) => view(c, s)) }];
    });

    r.post('/sessions', (c) => {
      const b = c.body ?? {};
      if (typeof b.title !== 'string') return [400, { error: 'title required' }];
      if (b.folderId != null && store.table('folders')[b.folderId]?.ownerUid !== c.user.uid) return [404, { error: 'folder not found' }];
      account(store, c.user);
      const id = newId();
      const s = {
        id, ownerUid: c.user.uid, members: [], title: b.title, clientSessionId: b.clientSessionId ?? null,
        mode: b.mode ?? 'lecture', transcriptionMode: b.transcriptionMode ?? null, folderId: b.folderId ?? null,
        status: 'recording', createdAt: nowIso(), updatedAt: nowIso(), startedAt: nowIso(), durationSec: 0, tags: [], notes: '',
      };
      store.table('sessions')[id] = s;
      store.save();
      return [200, view(c, s)];
    });

    r.post('/sessions:batch-delete', (c) => {
      const ids = Array.isArray(c.body?.ids) ? c.body.ids : Array.isArray(c.body?.session_ids) ? c.body.session_ids : null;
      if (!ids) return [400, { error: 'ids required' }];
      const skipped = [];
      let deleted = 0;
      for (const id of ids) {
        const [s] = sessionFor(store, c.user, String(id), { manage: true });
        if (!s) { skipped.push(id); continue; }
        dropSession(store, s.id);
        notify(svc, s.id, 'session.deleted');
        deleted += 1;
      }
      return [200, { deleted, skipped }];
    });

    const search = (c) => {
      const q = (c.query.get('q') ?? '').toLowerCase();
      const folder = c.query.get('folder_id');
      const newestFirst = (a, b) => compare(b, a);
      const matches = sessionsOf(store, c.user).sort(newestFirst)
        .filter((s) => String(s.title).toLowerCase().includes(q) && (!folder || (s.ownerUid === c.user.uid && s.folderId === folder)));
      const [page, fail] = pageOf(c.query, matches, newestFirst, 100);
      return fail ?? [200, { ...page, items: page.items.map((s) => view(c, s)) }];
    };
    r.get('/search/sessions', search);
    r.get('/sessions/search', search);

    const owned = (fn) => withSession(store, fn, { manage: true });
    r.get('/sessions/{id}', withSession(store, (c, s) => [200, view(c, s, { detail: true })]));
    r.patch('/sessions/{id}', owned((c, s) => {
      const patch = patchable(c.body);
      if ('title' in patch && typeof patch.title !== 'string') return [400, { error: 'title must be a text' }];
      Object.assign(s, patch);
      changed(s, 'session.updated', Object.keys(patch));
      return [200, view(c, s, { detail: true })];
    }));
    r.delete('/sessions/{id}', owned((c, s) => {
      dropSession(store, s.id);
      notify(svc, s.id, 'session.deleted');
      return [200, { ok: true }];
    }));
    r.post('/sessions/{id}:finalize', owned((c, s) => {
      Object.assign(s, { status: 'finalized', finalizedAt: nowIso(), endedAt: s.endedAt ?? nowIso(), derivedPlan: c.body?.derivedPlan ?? {} });
      changed(s, 'session.updated', ['status']);
      return [200, { ok: true, session: view(c, s) }];
    }));

    r.patch('/sessions/{id}/tags', owned((c, s) => {
      const tags = c.body?.tags;
      if (!Array.isArray(tags) || !tags.every((t) => typeof t === 'string')) return [400, { error: 'tags must be a list of texts' }];
      s.tags = tags;
      changed(s, 'session.updated', ['tags']);
      return [200, view(c, s, { detail: true })];
    }));
    r.patch('/sessions/{id}/notes', owned((c, s) => {
      if (typeof c.body?.notes !== 'string') return [400, { error: 'notes must be a text' }];
      s.notes = c.body.notes;
      changed(s, 'notes.updated', ['notes']);
      return [200, view(c, s, { detail: true })];
    }));
  },
};
