// A session's recording: the upload in two steps around a signed PUT, and playback.
//
//   POST /sessions/{id}/audio:prepareUpload {contentType, fileSize, ...}
//        → { uploadUrl, method, storagePath, headers }; contentType is "audio/wav" for a
//        recording, any audio or video type for an imported file.
//   POST /sessions/{id}/audio:commit {storagePath, expectedSizeBytes, expectedPayloadSha256, ...}
//        → { ok, storagePath }; 404 nothing stored there, 409 the object differs from
//        what was expected. The session then has its audio (media.audio.status "ready").
//   GET  /sessions/{id}/audio?purpose=playback → { audioUrl }: a signed read URL of the
//        uploaded recording (lib/storage.mjs), or null while none was committed.
// A session the user may see but does not own answers 403, one it cannot see 404. An id
// that names no session at all is still accepted by the two upload steps (the native
// upload tests send for ids of their own); nothing is attached then.
import { newId, notify, nowIso, sessionFor } from '../lib/records.mjs';
import { mediaUrl, uploadUrl } from '../lib/storage.mjs';
import { wavSeconds } from '../lib/wav.mjs';

const MEDIA_TYPE = /^(audio|video)\/[\w.+-]+$/;
const EXTENSIONS = { 'audio/wav': 'wav', 'audio/mpeg': 'mp3', 'audio/mp4': 'm4a', 'audio/x-m4a': 'm4a', 'audio/aac': 'aac',
  'audio/ogg': 'ogg', 'audio/webm': 'webm', 'video/mp4': 'mp4', 'video/webm': 'webm' };

export default {
  name: 'audio',

  mount(r, svc) {
    const { store } = svc;
    // [session or null, failure or null] for an upload step.
    const uploadTarget = (c) => {
      if (!store.table('sessions')[c.params.id]) return [null, null];
      return sessionFor(store, c.user, c.params.id, { manage: true });
    };

    r.post('/sessions/{id}/audio:prepareUpload', (c) => {
      const [, fail] = uploadTarget(c);
      if (fail) return fail;
      const b = c.body;
      if (!b || !MEDIA_TYPE.test(b.contentType ?? '') || typeof b.fileSize !== 'number') {
        return [400, { error: 'an audio or video contentType and fileSize expected' }];
      }
      const storagePath = `audio/${c.params.id}/${newId()}.${EXTENSIONS[b.contentType] ?? 'bin'}`;
      const url = uploadUrl(store, c.origin, storagePath);
      return [200, { uploadUrl: url, method: 'PUT', storagePath, headers: { 'x-upload-session': new URL(url).searchParams.get('sig') } }];
    });

    r.post('/sessions/{id}/audio:commit', (c) => {
      const [s, fail] = uploadTarget(c);
      if (fail) return fail;
      const b = c.body ?? {};
      const o = typeof b.storagePath === 'string' ? store.blobs.get(b.storagePath) : null;
      if (!o) return [404, { error: 'no stored object at storagePath' }];
      if (o.sha256 !== b.expectedPayloadSha256 || o.size !== b.expectedSizeBytes) {
        return [409, { error: 'stored object does not match', sha256: o.sha256, size: o.size }];
      }
      if (s) {
        const old = s.media?.audio?.storagePath;
        if (old && old !== b.storagePath) store.deleteBlob(old);
        const seconds = wavSeconds(o.bytes);
        s.media = { ...(s.media ?? {}), audio: { storagePath: b.storagePath, sizeBytes: o.size, durationSec: seconds, committedAt: nowIso() } };
        if (seconds !== null && !s.durationSec) s.durationSec = seconds;
        s.updatedAt = nowIso();
        store.save();
        notify(svc, s.id, 'session.updated', ['media']);
      }
      return [200, { ok: true, storagePath: b.storagePath }];
    });

    r.get('/sessions/{id}/audio', (c) => {
      const [s, fail] = sessionFor(store, c.user, c.params.id);
      if (fail) return fail;
      const path = s.media?.audio?.storagePath;
      return [200, { audioUrl: path && store.blobs.has(path) ? mediaUrl(c.origin, path) : null }];
    });
  },
};
