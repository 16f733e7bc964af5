// Sharing and export of a session: the share link (only once finalised), leaving a
// shared session, and the export download (only once summarised).
import { randomUUID } from 'node:crypto';
import { withSession } from '../lib/records.mjs';

export default {
  name: 'sharing',

  mount(r, svc) {
    const { store } = svc;
    const link = (c, s) => [200, { url: `${c.origin}/s/${s.shareToken}` }];

    r.get('/sessions/{id}/share_link', withSession(store, (c, s) => (s.shareToken ? link(c, s) : [404, { error: 'no share link' }])));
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
      if (!['pdf', 'docx', 'pptx'].includes(format)) return [400, { error: 'format must be pdf, docx or pptx' }];
      const artifacts = store.table('artifacts')[s.id] ?? {};
      const summary = artifacts.summary ?? artifacts.summary_v2;
      if (!summary) return [422, { error: 'summary not ready' }];
      const transcript = store.table('transcripts')[s.id]?.transcriptText ?? '';
      const text = `${s.title}\n\n${summary.markdown}${c.body?.includeTranscript ? `\n\n${transcript}` : ''}`;
      const name = `${s.id}.${format}`;
      store.putBlob(`exports/${name}`, Buffer.from(text, 'utf8'));
      return [200, { downloadUrl: `${c.origin}/__exports/${encodeURIComponent(name)}` }];
    }));
  },
};
