// To-dos: the list, changes, counters and the candidates' accept and reject.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useStandIn } from './helpers.mjs';

const t = useStandIn();

test('to-dos: seeded, made, toggled, deleted and counted per user', async () => {
  const { todos } = await t.control({ todos: {
    items: [
      { owner: 'alice', id: 'late', title: '報告書', due_date: '2000-01-01' },
      { owner: 'alice', id: 'done', title: '完了済み', status: 'done', source: { session_id: 's1', session_title: '定例' } },
      { owner: 'bob', title: 'not hers' },
    ],
    candidates: [{ owner: 'alice', id: 'c1', title: '資料を送る', session_id: 's1', session_title: '定例' }],
  } });
  assert.deepEqual(todos, { items: ['late', 'done', todos.items[2]], candidates: ['c1'] });

  const made = (await t.alice.post('/todos', { title: '  見積もり  ' })).json;
  assert.equal(made.title, '見積もり');
  assert.equal((await t.alice.post('/todos', { title: ' ' })).status, 400);
  const list = (await t.alice.get('/todos?limit=2')).json;
  assert.deepEqual([list.todos.map((x) => x.id), list.has_more, list.total], [['late', 'done'], true, 3]);
  assert.deepEqual((await t.alice.get('/todos?session_id=s1')).json.todos.map((x) => x.id), ['done']);
  assert.deepEqual((await t.alice.get('/todos/stats')).json, { openCount: 2, doneCount: 1, overdueCount: 1, candidateCount: 1 });

  assert.equal((await t.alice.post('/todos/late:toggle_done')).json.status, 'done');
  assert.equal((await t.alice.delete(`/todos/${made.id}`)).status, 200);
  assert.equal((await t.alice.delete(`/todos/${made.id}`)).status, 404);
  assert.equal((await t.bob.post('/todos/late:toggle_done')).status, 404, "another user's to-do");
  assert.deepEqual((await t.alice.get('/todos/stats')).json, { openCount: 0, doneCount: 2, overdueCount: 0, candidateCount: 1 });
});

test('candidates: accepting makes a to-do from the session, rejecting drops it', async () => {
  await t.control({ todos: { candidates: [
    { owner: 'alice', id: 'c1', title: '資料を送る', session_id: 's1', session_title: '定例' },
    { owner: 'alice', id: 'c2', title: '不要' },
  ] } });
  const accepted = (await t.alice.post('/todos/candidates/c1:accept')).json;
  assert.deepEqual([accepted.title, accepted.status, accepted.source], ['資料を送る', 'open', { session_id: 's1', session_title: '定例' }]);
  assert.deepEqual((await t.alice.post('/todos/candidates/c2:reject')).json, { ok: true });
  assert.deepEqual((await t.alice.get('/todos/candidates')).json, { candidates: [] });
  assert.equal((await t.alice.post('/todos/candidates/c1:accept')).status, 404);
  assert.equal((await t.alice.post('/todos/candidates/c1:maybe')).status, 404);
  assert.deepEqual((await t.alice.get('/todos')).json.todos.map((x) => x.title), ['資料を送る']);
  assert.equal((await t.control({ todos: { items: [{ title: 'no owner' }] } }).catch((e) => e.message)).includes('400'), true);
});
