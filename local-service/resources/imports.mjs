// Imports: a transcript text into a session, and YouTube videos as new sessions.
import { newId, nowIso, withSession } from '../lib/records.mjs';

const videoIdOf = (url) => {
  try {
    const u = new URL(url);
    if (u.hostname.endsWith('youtu.be')) return u.pathname.slice(1) || null;
    return u.searchParams.get('v');
  } catch { return null; }
};

export default {
  name: 'imports',

  mount(r, svc) {
    const { store } = svc;
    const importTranscript = withSession(store, (c, s) => {
      if (typeof c.body?.text !== 'string' || !c.body.text.trim()) return [400, { error: 'text required' }];
      store.table('transcripts')[s.id] = { transcriptText: c.body.text, source: c.body.source ?? 'manual', isFinal: true, updatedAt: nowIso() };
      store.save();
      return [200, { ok: true }];
    }, { manage: true });
    r.post('/sessions/{id}/import:transcript', importTranscript);
    r.post('/sessions/{id}/imports/transcript', importTranscript);

    r.post('/imports/youtube/check', (c) => {
      const videoId = videoIdOf(c.body?.url);
      if (!videoId) return [200, { available: false, reason: 'invalid_url' }];
      return [200, { available: true, reason: null, title: `YouTube ${videoId}`, durationSec: 60, thumbnailUrl: null, videoId,
        tracks: [{ language: 'ja', kind: 'asr' }] }];
    });
    r.post('/imports/youtube', (c) => {
      const videoId = videoIdOf(c.body?.url);
      if (!videoId) return [400, { error: 'invalid url' }];
      const id = newId();
      store.table('sessions')[id] = { id, ownerUid: c.user.uid, members: [], title: c.body.title ?? `YouTube ${videoId}`,
        mode: c.body.mode ?? 'lecture', folderId: null, status: 'finalized', createdAt: nowIso(), updatedAt: nowIso(),
        durationSec: 60, tags: [], notes: '', source: 'youtube' };
      store.save();
      return [200, { sessionId: id }];
    });
  },
};
