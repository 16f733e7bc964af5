// The backend's records as the resources share them: accounts, sessions with their
// access rules, folders, and the shapes they are answered in.
//
// A session belongs to one account (`ownerUid`); other users may be members of it
// (`members`: [{ uid, role }]): they see it with `canManage` false and may only read.
// Folders belong to one account and hold only that account's sessions.
import { randomUUID } from 'node:crypto';

export const nowIso = () => new Date().toISOString();
// The UTC day ("yyyy-MM-dd") of an ISO time, or "" when it does not parse.
export const utcDay = (iso) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toISOString().slice(0, 10);
};
// The day ("yyyy-MM-dd") of an ISO time in this machine's time zone, the one the page
// on this machine names its days in; "" when it does not parse.
export const localDay = (iso) => {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};
export const newId = () => randomUUID();

export function account(store, user) {
  const accounts = store.table('accounts');
  let a = accounts[user.uid];
  if (!a) {
    a = {
      accountId: `acct-${user.uid}`, id: `acct-${user.uid}`, uid: user.uid, email: user.email ?? null,
      displayName: user.displayName ?? null, photoUrl: null, username: null, hasUsername: false,
      consentRequired: false, consents: null, createdAt: nowIso(), ...(store.users?.presets?.[user.uid] ?? {}),
    };
    accounts[user.uid] = a;
    store.save();
  }
  return a;
}

const isOwner = (s, user) => s.ownerUid === user.uid;
const isMember = (s, user) => (s.members ?? []).some((m) => m.uid === user.uid);
export const visible = (s, user) => Boolean(s) && (isOwner(s, user) || isMember(s, user));

// The session `id` for `user`: [session, null], or [null, failure] with 404 when the
// user cannot see it and 403 when `manage` is asked and the user is not its owner.
export function sessionFor(store, user, id, { manage = false } = {}) {
  const s = store.table('sessions')[id];
  if (!visible(s, user)) return [null, [404, { error: 'session not found' }]];
  if (manage && !isOwner(s, user)) return [null, [403, { error: 'you do not have access to change this session' }]];
  return [s, null];
}

// A handler that runs as fn(c, session) for the session of the path's {id}, or answers
// sessionFor's failure.
export const withSession = (store, fn, { manage = false } = {}) => (c) => {
  const [s, fail] = sessionFor(store, c.user, c.params.id, { manage });
  return fail ?? fn(c, s);
};

export const sessionsOf = (store, user) => Object.values(store.table('sessions')).filter((s) => visible(s, user));

const SERVER_FIELDS = new Set(['id', 'ownerUid', 'ownerUserId', 'members', 'media', 'createdAt', 'isOwner', 'canManage',
  'folderId', 'folderName', 'transcript', 'derived', 'hasAudio']);
// The fields of a PATCH body that a client may set.
export const patchable = (body) => Object.fromEntries(Object.entries(body ?? {}).filter(([k]) => !SERVER_FIELDS.has(k)));

// A session as the backend answers it. `detail` adds the transcript text.
export function sessionView(store, s, user, { detail = false } = {}) {
  const { ownerUid, members: _m, media, ...own } = s;
  const owner = ownerUid === user.uid;
  const folderId = owner ? s.folderId ?? null : null;
  const transcript = store.table('transcripts')[s.id];
  const chunks = store.table('chunks')[s.id] ?? [];
  const artifacts = store.table('artifacts')[s.id] ?? {};
  const derivedOf = (type) => {
    const a = artifacts[type];
    return a ? { status: a.status, markdownCache: a.markdown ?? null, error: a.error ?? null } : { status: 'none' };
  };
  const audio = media?.audio;
  return {
    ...own,
    folderId,
    folderName: folderId ? store.table('folders')[folderId]?.name ?? null : null,
    ownerUserId: ownerUid,
    isOwner: owner,
    canManage: owner,
    media: { audio: audio ? { status: 'ready', durationSec: audio.durationSec ?? null, sizeBytes: audio.sizeBytes } : { status: 'none' } },
    transcript: { textLength: transcript?.transcriptText?.length ?? 0, chunkCount: chunks.length,
      ...(detail ? { text: transcript?.transcriptText ?? '' } : {}) },
    ...(detail ? { transcriptText: transcript?.transcriptText ?? '' } : {}),
    derived: { summary: derivedOf('summary'), quiz: derivedOf('quiz'), playlist: derivedOf('playlist') },
  };
}

export const folderView = (f) => ({ id: f.id, name: f.name, createdAt: f.createdAt, updatedAt: f.updatedAt });

// Folder names are the same when they are equal after white-space runs become one
// blank, the ends are trimmed and case is ignored.
export const normalizeName = (name) => String(name).replace(/\s+/g, ' ').trim();
export const sameName = (a, b) => normalizeName(a).toLowerCase() === normalizeName(b).toLowerCase();

export const foldersOf = (store, user) => Object.values(store.table('folders')).filter((f) => f.ownerUid === user.uid);

// Tells the session-events connections that a session changed. `event` is the kind of
// change ("session.updated", "photos.updated", ...); `fields` what changed, if known.
export function notify(svc, sessionId, event, fields) {
  svc.events.emit('session', { event, sessionId, ...(fields ? { fields } : {}) });
}

// Every record that hangs off a session, removed with it.
export function dropSession(store, id) {
  const s = store.table('sessions')[id];
  delete store.table('sessions')[id];
  for (const t of ['transcripts', 'chunks', 'turns', 'artifacts', 'images', 'meetingState']) delete store.table(t)[id];
  for (const [jobId, j] of Object.entries(store.table('jobs'))) if (j.sessionId === id) delete store.table('jobs')[jobId];
  for (const key of [...store.blobs.keys()]) if (key.startsWith(`images/${id}/`) || key === s?.media?.audio?.storagePath) store.deleteBlob(key);
  store.save();
}
