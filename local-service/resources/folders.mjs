// Folders and the filing of sessions in them.
//
//   GET    /folders                       { folders }
//   POST   /folders {name}                the folder
//   PATCH  /folders/{id} {name}           the folder
//   DELETE /folders/{id}                  { ok }; its sessions become unfiled
//   GET    /folders/{id}/sessions?limit   { sessions, hasMore } newest first (limit 100 when absent)
//   GET    /sessions/{id}/organization    { folderId, folderName }
//   PUT    /sessions/{id}/organization {folderId}   (null: unfiled) → { folderId, folderName }
// Failures: 400 a blank name or a missing folderId, 404 a folder or session the user
// cannot see, 403 filing a session the user does not own, 409 a name that another
// folder of the user has (compared as lib/records.mjs sameName says).
import { foldersOf, folderView, newId, normalizeName, notify, nowIso, sameName, sessionFor, sessionView, sessionsOf } from '../lib/records.mjs';

export default {
  name: 'folders',

  mount(r, svc) {
    const { store } = svc;
    const folders = () => store.table('folders');
    const folderOf = (c, id) => {
      const f = folders()[id];
      return f && f.ownerUid === c.user.uid ? f : null;
    };
    const notFound = [404, { error: 'folder not found' }];
    // A valid new name for a folder of the user: [name, null] or [null, failure].
    const nameFor = (c, name, self = null) => {
      if (typeof name !== 'string' || !normalizeName(name)) return [null, [400, { error: 'name required' }]];
      const clash = foldersOf(store, c.user).find((f) => f !== self && sameName(f.name, name));
      if (clash) return [null, [409, { error: `a folder named "${clash.name}" already exists`, folderId: clash.id }]];
      return [normalizeName(name), null];
    };
    const organization = (s) => ({ folderId: s.folderId ?? null, folderName: s.folderId ? folders()[s.folderId]?.name ?? null : null });

    r.get('/folders', (c) => [200, { folders: foldersOf(store, c.user).map(folderView) }]);
    r.post('/folders', (c) => {
      const [name, fail] = nameFor(c, c.body?.name);
      if (fail) return fail;
      const f = { id: newId(), ownerUid: c.user.uid, name, createdAt: nowIso(), updatedAt: nowIso() };
      folders()[f.id] = f;
      store.save();
      return [200, folderView(f)];
    });
    r.patch('/folders/{id}', (c) => {
      const f = folderOf(c, c.params.id);
      if (!f) return notFound;
      const [name, fail] = nameFor(c, c.body?.name, f);
      if (fail) return fail;
      Object.assign(f, { name, updatedAt: nowIso() });
      store.save();
      return [200, folderView(f)];
    });
    r.delete('/folders/{id}', (c) => {
      const f = folderOf(c, c.params.id);
      if (!f) return notFound;
      delete folders()[f.id];
      for (const s of Object.values(store.table('sessions'))) {
        if (s.folderId !== f.id) continue;
        s.folderId = null;
        notify(svc, s.id, 'session.updated', ['folderId']);
      }
      store.save();
      return [200, { ok: true }];
    });
    r.get('/folders/{id}/sessions', (c) => {
      const f = folderOf(c, c.params.id);
      if (!f) return notFound;
      const limit = c.query.has('limit') ? Number(c.query.get('limit')) : 100;
      if (!Number.isInteger(limit) || limit < 1) return [400, { error: 'limit must be a positive whole number' }];
      const list = sessionsOf(store, c.user).filter((s) => s.ownerUid === c.user.uid && s.folderId === f.id)
        .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
      return [200, { sessions: list.slice(0, limit).map((s) => sessionView(store, s, c.user)), hasMore: list.length > limit }];
    });

    r.get('/sessions/{id}/organization', (c) => {
      const [s, fail] = sessionFor(store, c.user, c.params.id);
      if (fail) return fail;
      return [200, s.ownerUid === c.user.uid ? organization(s) : { folderId: null, folderName: null }];
    });
    r.put('/sessions/{id}/organization', (c) => {
      const [s, fail] = sessionFor(store, c.user, c.params.id, { manage: true });
      if (fail) return fail;
      if (!c.body || !('folderId' in c.body)) return [400, { error: 'folderId required (null for none)' }];
      const fid = c.body.folderId;
      if (fid !== null && !folderOf(c, fid)) return notFound;
      s.folderId = fid;
      s.updatedAt = nowIso();
      store.save();
      notify(svc, s.id, 'session.updated', ['folderId']);
      return [200, organization(s)];
    });
  },
};
