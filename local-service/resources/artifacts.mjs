// What the backend derives from a session: artifacts (summaries, quiz), the jobs that
// make them, and quiz attempts (their analytics are in resources/analytics.mjs).
// Generation finishes at once, from the stored transcript; each finished artifact
// tells the session's listeners ("artifacts.updated" with the artifact's type as the field).
import { newId, notify, nowIso, sessionFor, withSession } from '../lib/records.mjs';

export default {
  name: 'artifacts',

  mount(r, svc) {
    const { store } = svc;
    const artifactsOf = (s) => (store.table('artifacts')[s.id] ??= {});
    const transcriptOf = (s) => store.table('transcripts')[s.id]?.transcriptText ?? '';
    const make = (s, type) => {
      const first = transcriptOf(s).trim().split('\n').find((l) => l.trim()) ?? '';
      const markdown = type.startsWith('quiz')
        ? `## テスト\n\n1. この録音の主な話題は何でしたか？\n   - ${first.slice(0, 40) || '（文字起こしなし）'}`
        : `## 要約\n\n${first.slice(0, 200) || '（文字起こしなし）'}`;
      const artifact = { type, status: 'ready', result: { markdown }, markdown, updatedAt: nowIso() };
      artifactsOf(s)[type] = artifact;
      if (type === 'summary_v2') artifactsOf(s).summary = { ...artifact, type: 'summary' };
      store.save();
      notify(svc, s.id, 'artifacts.updated', type === 'summary_v2' ? ['summary_v2', 'summary'] : [type]);
      return artifact;
    };

    r.get('/sessions/{id}/artifacts/{type}', withSession(store, (c, s) => {
      const { type } = c.params;
      if (type === 'summary_progress') {
        const sum = artifactsOf(s).summary;
        return [200, { status: sum ? 'ready' : 'none', progress: sum ? 100 : 0 }];
      }
      const a = artifactsOf(s)[type];
      return a ? [200, a] : [404, { error: 'artifact not found' }];
    }));
    r.post('/sessions/{id}/artifacts/{kind}:generate', withSession(store, (c, s) => {
      const type = { summary: 'summary', 'summary-v2': 'summary_v2', quiz: 'quiz' }[c.params.kind];
      if (!type) return [404, { error: 'no such artifact kind' }];
      return [200, { status: 'ready', artifact: make(s, type) }];
    }, { manage: true }));

    const jobs = () => store.table('jobs');
    r.post('/jobs', (c) => {
      const sid = c.body?.scope?.session_id;
      const [s, fail] = sessionFor(store, c.user, String(sid ?? ''), { manage: true });
      if (fail) return fail;
      const type = String(c.body?.type ?? 'summary');
      make(s, type);
      const job = { jobId: newId(), type, status: 'succeeded', sessionId: s.id, createdAt: nowIso() };
      job.id = job.jobId;
      jobs()[job.jobId] = job;
      store.save();
      return [200, job];
    });
    r.get('/jobs/{id}', (c) => {
      const j = jobs()[c.params.id];
      const [, fail] = j ? sessionFor(store, c.user, j.sessionId) : [null, true];
      return fail ? [404, { error: 'job not found' }] : [200, j];
    });
    r.get('/sessions/{id}/jobs', withSession(store, (c, s) => [200, { items: Object.values(jobs()).filter((j) => j.sessionId === s.id) }]));

    const attemptsOf = (c) => (store.table('quizAttempts')[c.user.uid] ??= []);
    r.post('/sessions/{id}/quiz-attempts', withSession(store, (c, s) => {
      attemptsOf(c).push({ sessionId: s.id, ...c.body, at: nowIso() });
      store.save();
      return [200, { ok: true }];
    }));
  },
};
