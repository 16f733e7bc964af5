// A session's transcript: the full text, the chunks appended while recording, and the
// speaker turns. Writes are the owner's; each tells the session's listeners
// ("transcript.updated").
//
//   POST /sessions/{id}/transcript {transcriptText, source?, isFinal?}   GET the same
//   POST /sessions/{id}/transcript_chunks:append {chunks}   GET /sessions/{id}/transcript_chunks
//   POST /sessions/{id}/turns:batchUpsert {turns} (by stableKey, else id)
//   GET  /sessions/{id}/turns → {turns}, in start order
import { notify, nowIso, withSession } from '../lib/records.mjs';

export default {
  name: 'transcripts',

  mount(r, svc) {
    const { store } = svc;
    const read = (fn) => withSession(store, fn);
    const write = (fn) => withSession(store, fn, { manage: true });
    const wrote = (s, reply) => {
      store.save();
      notify(svc, s.id, 'transcript.updated', ['transcript']);
      return [200, reply];
    };

    r.post('/sessions/{id}/transcript', write((c, s) => {
      if (typeof c.body?.transcriptText !== 'string') return [400, { error: 'transcriptText required' }];
      store.table('transcripts')[s.id] = { transcriptText: c.body.transcriptText, source: c.body.source ?? null,
        isFinal: Boolean(c.body.isFinal), updatedAt: nowIso() };
      return wrote(s, { ok: true });
    }));
    r.get('/sessions/{id}/transcript', read((c, s) =>
      [200, store.table('transcripts')[s.id] ?? { transcriptText: '', source: null, isFinal: false }]));

    r.post('/sessions/{id}/transcript_chunks:append', write((c, s) => {
      if (!Array.isArray(c.body?.chunks)) return [400, { error: 'chunks required' }];
      (store.table('chunks')[s.id] ??= []).push(...c.body.chunks);
      return wrote(s, { appended: c.body.chunks.length });
    }));
    r.get('/sessions/{id}/transcript_chunks', read((c, s) => [200, { items: store.table('chunks')[s.id] ?? [] }]));

    r.post('/sessions/{id}/turns:batchUpsert', write((c, s) => {
      if (!Array.isArray(c.body?.turns)) return [400, { error: 'turns required' }];
      const byKey = new Map((store.table('turns')[s.id] ?? []).map((t) => [t.stableKey ?? t.id, t]));
      for (const t of c.body.turns) byKey.set(t.stableKey ?? t.id, t);
      store.table('turns')[s.id] = [...byKey.values()];
      return wrote(s, { upserted: c.body.turns.length });
    }));
    r.get('/sessions/{id}/turns', read((c, s) =>
      [200, { turns: [...(store.table('turns')[s.id] ?? [])].sort((a, b) => (a.startMs ?? 0) - (b.startMs ?? 0)) }]));
  },
};
