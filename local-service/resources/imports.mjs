// Imports: a transcript text into a session, and YouTube videos as new sessions.
//
//   POST /sessions/{id}/imports/transcript {text, source?}   (also /import:transcript)
//        → { ok }; the session's transcript becomes the text. 400 a blank text.
//   POST /imports/youtube/check {url} → { available, reason, title, durationSec,
//        thumbnailUrl, videoId, tracks | captions }; a URL without a video id answers
//        { available: false, reason: "invalid_url" }.
//   POST /imports/youtube {url, mode?, languages?, title?, captionUrl?} → { sessionId }:
//        a new session of the caller holding the captions as its transcript; 409 when
//        the caller imported that video before, 400 without a video id.
//
// Control key (POST /__control) `youtube: {<videoId>: reply fields}`: the check reply of
// a video (merged over the default, which offers ja and en tracks; given `captions` and
// no `tracks`, the reply has only those captions); `{ available: false, reason }` makes a
// video unavailable; `thumbnail: {base64, contentType?}` is stored and answered as the
// reply's thumbnailUrl (a signed read URL).
import { newId, nowIso, withSession } from '../lib/records.mjs';
import { mediaUrl } from '../lib/storage.mjs';

const videoIdOf = (url) => {
  try {
    const u = new URL(url);
    if (u.hostname.endsWith('youtu.be')) return u.pathname.slice(1) || null;
    return u.searchParams.get('v');
  } catch { return null; }
};

const defaultCheck = (videoId) => ({
  available: true, reason: null, title: `YouTube ${videoId}`, durationSec: 754, thumbnailUrl: null, videoId,
  tracks: ['ja', 'en'].map((lang) => ({ languageCode: lang, language: lang === 'ja' ? '日本語' : 'English', isGenerated: lang === 'en',
    baseUrl: `https://captions.invalid/${videoId}/${lang}` })),
});

export default {
  name: 'imports',
  state: () => ({ videos: {} }),
  control: {
    youtube: (v, svc) => {
      for (const [videoId, { thumbnail, ...reply }] of Object.entries(v ?? {})) {
        if (thumbnail) {
          const key = `thumbnails/${videoId}`;
          svc.store.putBlob(key, Buffer.from(thumbnail.base64, 'base64'), { contentType: thumbnail.contentType ?? 'image/png' });
          reply.thumbnailKey = key;
        }
        svc.store.imports.videos[videoId] = reply;
      }
    },
  },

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

    const checkOf = (videoId) => {
      const scripted = store.imports.videos[videoId];
      if (scripted?.available === false) return { available: false, reason: scripted.reason ?? null, videoId };
      const base = defaultCheck(videoId);
      if (scripted && 'captions' in scripted && !('tracks' in scripted)) delete base.tracks;
      return { ...base, ...(scripted ?? {}) };
    };

    r.post('/imports/youtube/check', (c) => {
      const videoId = videoIdOf(c.body?.url);
      if (!videoId) return [200, { available: false, reason: 'invalid_url' }];
      const { thumbnailKey, ...reply } = checkOf(videoId);
      return [200, thumbnailKey ? { ...reply, thumbnailUrl: mediaUrl(c.origin, thumbnailKey) } : reply];
    });

    r.post('/imports/youtube', (c) => {
      const videoId = videoIdOf(c.body?.url);
      if (!videoId) return [400, { error: 'invalid url' }];
      const check = checkOf(videoId);
      if (!check.available) return [422, { error: check.reason ?? 'video unavailable' }];
      const sessions = store.table('sessions');
      if (Object.values(sessions).some((s) => s.ownerUid === c.user.uid && s.youtubeVideoId === videoId)) {
        return [409, { error: 'conflict: this video was imported already' }];
      }
      const languages = Array.isArray(c.body.languages) && c.body.languages.length ? c.body.languages : ['ja', 'en'];
      const id = newId();
      sessions[id] = { id, ownerUid: c.user.uid, members: [], title: c.body.title ?? check.title,
        mode: c.body.mode ?? 'lecture', folderId: null, status: 'finalized', createdAt: nowIso(), updatedAt: nowIso(),
        durationSec: check.durationSec ?? 0, tags: [], notes: '', source: 'youtube', youtubeVideoId: videoId };
      store.table('transcripts')[id] = { transcriptText: `${check.title} の字幕 (${languages[0]})`, source: 'youtube',
        captionUrl: c.body.captionUrl ?? null, isFinal: true, updatedAt: nowIso() };
      store.save();
      return [200, { sessionId: id }];
    });
  },
};
