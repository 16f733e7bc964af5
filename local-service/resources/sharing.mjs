// Sharing and export of a session: the share link (only once finalised), leaving a
// shared session, and the export download (only once summarised).
//
//   GET  /sessions/{id}/share_link   { url } (null before one was made)
//   POST /sessions/{id}/share_link   { url }, made once; 422 before the session is finalised
//   POST /sessions/{id}/export { format: pdf | docx | pptx, includeTranscript? }
//        { downloadUrl }: a signed read URL of the document; 422 without a summary
import { randomUUID } from 'node:crypto';
import { DOCUMENT_TYPES } from '../lib/documents.mjs';
import { withSession } from '../lib/records.mjs';
import { mediaUrl } from '../lib/storage.mjs';

// The summary's text as lines: the earlier form's markdown or JSON, else the v2 overview.
function summaryLines(artifacts) {
  const earlier = artifacts.summary?.result;
  const v2 = artifacts.summary_v2?.summary;
  const text = earlier?.markdown ?? earlier?.json?.overview ?? v2?.renderedMarkdown ?? v2?.overview ?? artifacts.summary?.markdown;
  return typeof text === 'string' ? text.split('\n').map((l) => l.trim()).filter(Boolean) : null;
}

export default {
  name: 'sharing',

  mount(r, svc) {
    const { store } = svc;
    const link = (c, s) => [200, { url: `${c.origin}/s/${s.shareToken}` }];

    r.get('/sessions/{id}/share_link', withSession(store, (c, s) => (s.shareToken ? link(c, s) : [200, { url: null }])));
    r.post('/sessions/{id}/share_link', withSession(store, (c, s) => {
      if (s.status !== 'finalized') return [422, { error: 'session is not finalized' }];
      s.shareToken ??= randomUUID().slice(0, 8);
      store.save();
      return link(c, s);
    }, { manage: true }));
    // A member leaves (its own uid) or the owner removes a member.
    r.delete('/sessions/{id}/members/{uid}', withSession(store, (c, s) => {
      if (c.params.uid !== c.user.uid && s.ownerUid !== c.user.uid) return [403, { error: 'only the owner removes others' }];
      s.members = (s.members ?? []).filter((m) => m.uid !== c.params.uid);
      store.save();
      return [200, { ok: true }];
    }));

    r.post('/sessions/{id}/export', withSession(store, (c, s) => {
      const format = c.body?.format;
      const type = Object.hasOwn(DOCUMENT_TYPES, format) ? DOCUMENT_TYPES[format] : null;
      if (!type) return [400, { error: 'format must be pdf, docx or pptx' }];
      const summary = summaryLines(store.table('artifacts')[s.id] ?? {});
      if (!summary) return [422, { error: 'summary not ready' }];
      const lines = [s.title || '（無題）', ...summary];
      if (c.body?.includeTranscript === true) {
        const transcript = store.table('transcripts')[s.id]?.transcriptText ?? '';
        lines.push('', '文字起こし', ...transcript.split('\n').filter((l) => l.trim()));
      }
      const key = `exports/${s.id}/${randomUUID()}.${format}`;
      store.putBlob(key, type.make(lines), { contentType: type.contentType });
      return [200, { downloadUrl: mediaUrl(c.origin, key) }];
    }));
  },
};
