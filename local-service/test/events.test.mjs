// The session-events socket: a message to the subscribers of a session on each change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEvents, useStandIn } from './helpers.mjs';

const t = useStandIn();

test('changes of a session, its notes, images and artifacts reach its subscribers', async () => {
  const s = (await t.alice.post('/sessions', { title: 'watched' })).json;
  const quiet = (await t.alice.post('/sessions', { title: 'not watched' })).json;
  const events = await openEvents(t.origin, t.alice.token);
  await events.send({ action: 'subscribe', sessionId: s.id });
  // The subscription is in place once an event for it arrives.
  await t.alice.patch(`/sessions/${s.id}`, { title: 'renamed' });
  assert.deepEqual(await events.next(), { event: 'session.updated', sessionId: s.id, fields: ['title'] });

  const f = (await t.alice.post('/folders', { name: 'F' })).json;
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const changes = [
    [() => t.alice.patch(`/sessions/${quiet.id}`, { title: 'x' }), null],
    [() => t.alice.patch(`/sessions/${s.id}/notes`, { notes: 'n' }), { event: 'notes.updated', fields: ['notes'] }],
    [() => t.alice.patch(`/sessions/${s.id}/tags`, { tags: ['t'] }), { event: 'session.updated', fields: ['tags'] }],
    [() => t.alice.put(`/sessions/${s.id}/organization`, { folderId: f.id }), { event: 'session.updated', fields: ['folderId'] }],
    [() => t.alice.post(`/sessions/${s.id}/transcript`, { transcriptText: 't' }), { event: 'transcript.updated', fields: ['transcript'] }],
    [async () => {
      const prep = (await t.alice.post(`/sessions/${s.id}/images:prepare`, { contentType: 'image/png' })).json;
      await t.call('PUT', new URL(prep.uploadUrl).pathname + new URL(prep.uploadUrl).search, { body: png, headers: prep.headers });
      return t.alice.post(`/sessions/${s.id}/images:commit`, { imageId: prep.imageId });
    }, { event: 'photos.updated' }],
    [() => t.alice.post(`/sessions/${s.id}/artifacts/summary:generate`, {}),
      { event: 'artifacts.updated', fields: ['summary_v2', 'summary', 'summary_quick', 'playlist'] }],
    [() => t.alice.post(`/sessions/${s.id}:finalize`, { derivedPlan: {} }), { event: 'session.updated', fields: ['status'] }],
    [() => t.control({ events: [{ event: 'custom.thing', sessionId: s.id, data: { fields: ['quiz'] } }] }),
      { event: 'custom.thing', data: { fields: ['quiz'] } }],
    [() => t.alice.delete(`/sessions/${s.id}`), { event: 'session.deleted' }],
  ];
  for (const [change, expected] of changes) {
    const reply = await change();
    assert.ok(reply.status === undefined || reply.status === 200 || reply.ok, JSON.stringify(reply.json ?? reply));
    if (expected) assert.deepEqual(await events.next(), { ...expected, sessionId: s.id });
  }
  assert.deepEqual(events.messages, [], 'nothing for the session not subscribed to');
  events.close();
});

test('no events after unsubscribing, and none for a session the user cannot see', async () => {
  const mine = (await t.alice.post('/sessions', { title: 'a' })).json;
  const hers = (await t.bob.post('/sessions', { title: 'b' })).json;
  const events = await openEvents(t.origin, t.alice.token);
  await events.send({ action: 'subscribe', sessionId: hers.id });
  await events.send({ action: 'subscribe', sessionId: mine.id });
  await events.send({ action: 'unsubscribe', sessionId: mine.id });
  await events.send({ action: 'subscribe', sessionId: 'marker' }); // unknown: ignored
  await t.bob.patch(`/sessions/${hers.id}`, { title: 'b2' });
  await t.alice.patch(`/sessions/${mine.id}`, { title: 'a2' });
  // A later subscription's event shows the earlier changes were not sent.
  await events.send({ action: 'subscribe', sessionId: mine.id });
  await t.alice.patch(`/sessions/${mine.id}/tags`, { tags: [] });
  assert.deepEqual(await events.next(), { event: 'session.updated', sessionId: mine.id, fields: ['tags'] });
  assert.deepEqual(events.messages, []);
  events.close();
});
