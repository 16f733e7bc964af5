// What the backend derives from a session: artifacts (summaries in their three forms,
// the playlist, the quiz), the jobs that make them, and quiz attempts (their analytics
// are in resources/analytics.mjs).
//
//   GET  /sessions/{id}/artifacts/{type}   summary, summary_v2, summary_quick, playlist, quiz,
//        summary_progress (404 for one never made)
//   POST /sessions/{id}/artifacts/summary:generate, /summary-v2:generate, /quiz:generate
//   POST /jobs {scope: {type: "session", session_id}, type}  GET /jobs/{id}  GET /sessions/{id}/jobs
//
// A generation makes its artifacts from the stored transcript and turns. "summary" jobs
// make the whole summary family (summary_v2, summary, summary_quick, playlist). Each
// artifact goes pending → running → ready (a job: queued → running → succeeded), one
// step every `stepMs`; an artifact being remade keeps its earlier content meanwhile.
// Every step tells the session's listeners ("artifacts.updated" with the types).
//
// Control key (POST /__control) `jobs`: { stepMs, hold, advance, fail }:
//   stepMs   time of one step for generations started afterwards; 0 (the default)
//            finishes them within the request that starts them
//   hold     true: generations started afterwards move only with `advance`
//   advance  true (to the end) or a number of steps: moves every unfinished generation
//   fail     a text: the next generation ends failed with it as `errorReason`
import { newId, notify, nowIso, sessionFor, withSession } from '../lib/records.mjs';

const SUMMARY_FAMILY = ['summary_v2', 'summary', 'summary_quick', 'playlist'];
const STEPS = ['pending', 'running', 'ready'];
const JOB_STATUS = { pending: 'queued', running: 'running', ready: 'succeeded', failed: 'failed' };

// The artifacts a generation of `type` (an artifact kind or a job type) makes.
function typesOf(type) {
  const t = String(type).replace(/\.generate$/, '');
  if (t === 'quiz') return ['quiz'];
  if (t === 'playlist') return ['playlist'];
  if (t.startsWith('summary')) return SUMMARY_FAMILY;
  return [];
}

// ---- what a finished generation holds, made from the session's words --------------

function wordsOf(store, s) {
  const turns = (store.table('turns')[s.id] ?? []).filter((t) => typeof t.text === 'string' && t.text.trim());
  if (turns.length) return turns.map((t, i) => ({ text: t.text.trim(), startMs: t.startMs ?? i * 10000, endMs: t.endMs ?? (t.startMs ?? i * 10000) + 8000 }));
  const text = store.table('transcripts')[s.id]?.transcriptText ?? '';
  return text.split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('===')).map((l, i) => ({ text: l, startMs: i * 10000, endMs: i * 10000 + 8000 }));
}

const CATEGORIES = ['fact', 'decision', 'todo', 'insight', 'concern'];

function contentOf(type, lines) {
  const first = lines[0]?.text ?? '（文字起こしなし）';
  const short = (t, n) => (t.length > n ? `${t.slice(0, n)}…` : t);
  const keywords = [...new Set(lines.flatMap((l) => l.text.split(/[\s、。,.!?！？]+/)).filter((w) => w.length >= 2))].slice(0, 6);
  switch (type) {
    case 'summary_v2': {
      const items = lines.slice(0, 5).map((l, i) => ({
        id: `item-${i + 1}`, category: CATEGORIES[i % CATEGORIES.length], text: l.text, anchorMs: l.startMs, orderIndex: i,
        evidence: [{ text: l.text, startMs: l.startMs, endMs: l.endMs, segmentIds: [`seg-${i + 1}`] }],
        support: 'full', confidence: 0.8,
      }));
      const overview = lines.slice(0, 3).map((l) => l.text).join(' ') || first;
      return {
        summary: {
          headline: short(first, 40), overview, items, keywords: keywords.map((text) => ({ text })),
          quality: { avgConfidence: 0.8, fullCount: items.length, partialCount: 0, unsupportedCount: 0, filteredCount: 0, level: 'high' },
          renderedMarkdown: `## 要約\n\n${overview}\n\n${items.map((i) => `- ${i.text}`).join('\n')}`,
        },
      };
    }
    case 'summary': {
      const json = {
        bottomLine: first, overview: lines.slice(0, 3).map((l) => l.text).join(' ') || first,
        highlights: lines.slice(0, 3).map((l) => l.text),
        decisions: lines.slice(1, 2).map((l) => ({ text: l.text, anchorMs: l.startMs, priority: 'mid', status: 'confirmed', confidence: 0.9 })),
        todos: lines.slice(2, 3).map((l) => ({ text: l.text, anchorMs: l.startMs, priority: 'high', status: 'open', confidence: 0.7 })),
        keywords: keywords.map((text) => ({ text })),
      };
      const markdown = `## 要約\n\n${first.slice(0, 200)}`;
      return { result: { markdown, json }, markdown };
    }
    case 'summary_quick':
      return { result: { markdown: `${first}\n\n## 重要ポイント\n${lines.slice(0, 3).map((l) => `- ${l.text}`).join('\n')}\n\n## キーワード\n${keywords.join('、')}` } };
    case 'playlist': {
      const items = lines.slice(0, 6).map((l, i) => ({ id: `pl-${i + 1}`, title: short(l.text, 24), startSec: l.startMs / 1000, endSec: l.endMs / 1000, summary: l.text }));
      return { items, result: { items } };
    }
    case 'quiz': {
      // Up to five questions, one per line said: which of four statements was said; the
      // right one moves through A to D.
      const others = ['話されていない内容', '録音とは関係のない話題', 'どちらでもない'];
      const said = lines.length ? lines.slice(0, 5) : [{ text: first }];
      const qs = said.map((l, i) => {
        const right = i % 4;
        const texts = [...others.slice(0, right), short(l.text, 40), ...others.slice(right)];
        const answer = 'ABCD'[right];
        return {
          question: `次のうち、録音で話された内容はどれですか？（${i + 1}）`,
          choices: texts.map((text, k) => ({ id: 'ABCD'[k], text })),
          answer,
          explanation: `録音の ${Math.floor(l.startMs / 1000)} 秒あたりで「${short(l.text, 40)}」と話されています。`,
        };
      });
      const markdown = qs
        .map((q, i) => `## Q${i + 1}\n${q.question}\n${q.choices.map((c) => `- ${c.id}. ${c.text}`).join('\n')}\n**Answer:** ${q.answer}\n**解説**: ${q.explanation}`)
        .join('\n\n');
      return { result: { markdown, json: { questions: qs } }, markdown };
    }
    default:
      return {};
  }
}

export default {
  name: 'artifacts',
  state: () => ({ stepMs: 0, hold: false, fail: null, running: new Set(), timers: new Set() }),
  onReset: (section) => section.timers.forEach(clearTimeout),
  control: {
    jobs(value, svc) {
      const g = svc.store.artifacts;
      if (!value || typeof value !== 'object') throw new Error('jobs: an object expected');
      if (value.stepMs !== undefined) {
        if (!Number.isInteger(value.stepMs) || value.stepMs < 0) throw new Error('jobs: stepMs must be a whole number of ms');
        g.stepMs = value.stepMs;
      }
      if (value.hold !== undefined) g.hold = Boolean(value.hold);
      if (value.fail !== undefined) g.fail = value.fail === null ? null : String(value.fail);
      if (value.advance !== undefined) {
        for (const gen of [...g.running]) gen.advance(value.advance === true ? STEPS.length : Math.max(1, Number(value.advance) || 1));
      }
    },
  },

  mount(r, svc) {
    const { store } = svc;
    const gens = () => store.artifacts;
    const artifactsOf = (s) => (store.table('artifacts')[s.id] ??= {});
    const jobs = () => store.table('jobs');

    // Starts making `types` for session `s`; returns the generation.
    const generate = (s, types, job = null) => {
      const g = gens();
      const failure = g.fail;
      g.fail = null;
      const gen = { step: 0 };
      const apply = () => {
        if (!store.table('sessions')[s.id]) {
          g.running.delete(gen);
          return;
        }
        const done = gen.step >= STEPS.length - 1;
        const status = done && failure ? 'failed' : STEPS[Math.min(gen.step, STEPS.length - 1)];
        const words = done && !failure ? wordsOf(store, s) : null;
        for (const type of types) {
          const { errorReason: _r, error: _e, ...before } = artifactsOf(s)[type] ?? {};
          artifactsOf(s)[type] = words
            ? { type, status: type === 'playlist' ? 'completed' : 'ready', ...contentOf(type, words), updatedAt: nowIso() }
            : { ...before, type, status, ...(status === 'failed' ? { errorReason: failure, error: failure } : {}), updatedAt: nowIso() };
        }
        if (job) job.status = JOB_STATUS[status];
        store.save();
        notify(svc, s.id, 'artifacts.updated', types);
        if (done) g.running.delete(gen);
      };
      gen.advance = (n) => {
        if (gen.step >= STEPS.length - 1) return;
        gen.step = Math.min(STEPS.length - 1, gen.step + n);
        apply();
      };
      g.running.add(gen);
      if (!g.hold && g.stepMs === 0) gen.step = STEPS.length - 1;
      apply();
      const next = () => {
        const t = setTimeout(() => {
          g.timers.delete(t);
          gen.advance(1);
          if (gen.step < STEPS.length - 1) next();
        }, g.stepMs);
        g.timers.add(t);
      };
      if (!g.hold && g.stepMs > 0) next();
      return gen;
    };

    r.get('/sessions/{id}/artifacts/{type}', withSession(store, (c, s) => {
      const { type } = c.params;
      if (type === 'summary_progress') {
        const sum = artifactsOf(s).summary_v2 ?? artifactsOf(s).summary;
        const status = sum?.status ?? 'none';
        return [200, { status, progress: status === 'ready' ? 100 : status === 'running' ? 50 : 0 }];
      }
      const a = artifactsOf(s)[type];
      return a ? [200, a] : [404, { error: 'artifact not found' }];
    }));
    r.post('/sessions/{id}/artifacts/{kind}:generate', withSession(store, (c, s) => {
      const types = { summary: SUMMARY_FAMILY, 'summary-v2': SUMMARY_FAMILY, quiz: ['quiz'] }[c.params.kind];
      if (!types) return [404, { error: 'no such artifact kind' }];
      generate(s, types);
      return [200, { status: artifactsOf(s)[types[0]].status, artifact: artifactsOf(s)[types[0]] }];
    }, { manage: true }));

    r.post('/jobs', (c) => {
      const sid = c.body?.scope?.session_id;
      const [s, fail] = sessionFor(store, c.user, String(sid ?? ''), { manage: true });
      if (fail) return fail;
      const type = String(c.body?.type ?? 'summary.generate');
      const job = { jobId: newId(), type, status: 'queued', sessionId: s.id, createdAt: nowIso() };
      job.id = job.jobId;
      jobs()[job.jobId] = job;
      const types = typesOf(type);
      if (types.length) generate(s, types, job);
      else job.status = 'succeeded';
      store.save();
      return [200, { ...job }];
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
