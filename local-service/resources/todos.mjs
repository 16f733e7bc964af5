// The user's to-dos and the candidates extracted from session transcripts.
//
//   GET    /todos?session_id&limit         { todos, has_more, total } in the order made
//   POST   /todos {title, due_date?, priority?}   the to-do
//   POST   /todos/{id}:toggle_done         the to-do, "done" <-> "open"
//   DELETE /todos/{id}                     { ok }
//   GET    /todos/stats                    { openCount, doneCount, overdueCount, candidateCount }
//   GET    /todos/candidates               { candidates: [{ id, title, session_id, session_title }] }
//   POST   /todos/candidates/{id}:accept   the new to-do (its source the candidate's session)
//   POST   /todos/candidates/{id}:reject   { ok }
//   POST   /sessions/{id}/todos:extract    candidates from the transcript's lines
// Failures: 400 a blank title, 404 an unknown to-do or candidate.
//
// Control key `todos`: { items: [{ owner, title, id?, status?, due_date?, priority?,
//   source? }], candidates: [{ owner, title, id?, session_id?, session_title? }] }
//   → { items: [ids], candidates: [ids] }
import { newId, nowIso, withSession } from '../lib/records.mjs';

const todo = (title, fields = {}) => ({ id: newId(), title, status: 'open', due_date: null, priority: 'normal', source: null,
  createdAt: nowIso(), ...fields });

function seedTodos(value, svc) {
  const { store } = svc;
  const out = { items: [], candidates: [] };
  const owned = (e, what) => {
    if (typeof e?.owner !== 'string' || typeof e.title !== 'string') throw new Error(`todos: ${what} needs owner and title`);
    const { owner, ...fields } = e;
    return [owner, fields];
  };
  for (const e of value?.items ?? []) {
    const [owner, fields] = owned(e, 'a to-do');
    const t = todo(fields.title, { ...fields, id: fields.id ?? newId() });
    (store.table('todos')[owner] ??= []).push(t);
    out.items.push(t.id);
  }
  for (const e of value?.candidates ?? []) {
    const [owner, fields] = owned(e, 'a candidate');
    const cand = { session_id: null, session_title: null, ...fields, id: fields.id ?? newId() };
    (store.table('todoCandidates')[owner] ??= []).push(cand);
    out.candidates.push(cand.id);
  }
  store.save();
  return out;
}

export default {
  name: 'todos',
  control: { todos: seedTodos },

  mount(r, svc) {
    const { store } = svc;
    const todosOf = (c) => (store.table('todos')[c.user.uid] ??= []);
    const candidatesOf = (c) => (store.table('todoCandidates')[c.user.uid] ??= []);

    r.get('/todos', (c) => {
      let list = todosOf(c);
      const sid = c.query.get('session_id');
      if (sid) list = list.filter((t) => t.source?.session_id === sid);
      const limit = Number(c.query.get('limit')) || list.length;
      return [200, { todos: list.slice(0, limit), has_more: list.length > limit, total: list.length }];
    });
    r.post('/todos', (c) => {
      const title = typeof c.body?.title === 'string' ? c.body.title.trim() : '';
      if (!title) return [400, { error: 'title required' }];
      const t = todo(title, { due_date: c.body.due_date ?? null, priority: c.body.priority ?? 'normal' });
      todosOf(c).push(t);
      store.save();
      return [200, t];
    });
    r.get('/todos/stats', (c) => {
      const list = todosOf(c);
      const today = new Date().toISOString().slice(0, 10);
      return [200, {
        openCount: list.filter((t) => t.status !== 'done').length,
        doneCount: list.filter((t) => t.status === 'done').length,
        overdueCount: list.filter((t) => t.status !== 'done' && t.due_date && t.due_date < today).length,
        candidateCount: candidatesOf(c).length,
      }];
    });
    r.get('/todos/candidates', (c) => [200, { candidates: candidatesOf(c) }]);
    r.post('/todos/{id}:toggle_done', (c) => {
      const t = todosOf(c).find((x) => x.id === c.params.id);
      if (!t) return [404, { error: 'todo not found' }];
      t.status = t.status === 'done' ? 'open' : 'done';
      store.save();
      return [200, t];
    });
    r.delete('/todos/{id}', (c) => {
      const list = todosOf(c);
      const i = list.findIndex((t) => t.id === c.params.id);
      if (i < 0) return [404, { error: 'todo not found' }];
      list.splice(i, 1);
      store.save();
      return [200, { ok: true }];
    });
    r.post('/todos/candidates/{id}:{verdict}', (c) => {
      if (c.params.verdict !== 'accept' && c.params.verdict !== 'reject') return [404, { error: 'not found' }];
      const list = candidatesOf(c);
      const i = list.findIndex((x) => x.id === c.params.id);
      if (i < 0) return [404, { error: 'candidate not found' }];
      const [cand] = list.splice(i, 1);
      if (c.params.verdict === 'reject') { store.save(); return [200, { ok: true }]; }
      const t = todo(cand.title, { source: { session_id: cand.session_id, session_title: cand.session_title } });
      todosOf(c).push(t);
      store.save();
      return [200, t];
    });
    r.post('/sessions/{id}/todos:extract', withSession(store, (c, s) => {
      const text = store.table('transcripts')[s.id]?.transcriptText ?? '';
      const lines = text.split('\n').filter((l) => /(する|します|やる|TODO|対応)/.test(l)).slice(0, 5);
      for (const l of lines) candidatesOf(c).push({ id: newId(), title: l.trim().slice(0, 80), session_id: s.id, session_title: s.title });
      store.save();
      return [200, { status: 'done', count: lines.length }];
    }));
  },
};
