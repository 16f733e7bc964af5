// The session-events socket: a message to the subscribers of a session on each change.
import { after, before, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { openEvents, startStandIn } from './helpers.mjs';

let t, alice, bob;
before(async () => { t = await startStandIn(); });
after(() => t.close());
beforeEach(async () => {
  await t.control({ reset: true });
  [alice, bob] = await Promise.all([t.as('alice'), t.as('bob')]);
});

test('changes of a session, its notes, images and artifacts reach its subscribers', async () => {
  const s = (await alice.post('/sessions', { title: 'watched' })).json;
  const quiet = (await alice.post('/sessions', { title: 'not watched' })).json;
  const events = await openEvents(t.origin, alice.token);
  await events.send({ action: 'subscribe', sessionId: s.id });
  // The subscription is in place once an event for it arrives.
  await alice.patch(`/sessions/${s.id}`, { title: 'renamed' });
  assert.deepEqual(await events.next(), { event: 'session.updated', sessionId: s.id, fields: ['title'] });

  const f = (await alice.post('/folders', { name: 'F' })).json;
  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const changes = [
    [() => alice.patch(`/sessions/${quiet.id}`, { title: 'x' }), null],
    [() => alice.patch(`/sessions/${s.id}/notes`, { notes: 'n' }), { event: 'notes.updated', fields: ['notes'] }],
    [() => alice.patch(`/sessions/${s.id}/tags`, { tags: ['t'] }), { event: 'session.updated', fields: ['tags'] }],
    [() => alice.put(`/sessions/${s.id}/organization`, { folderId: f.id }), { event: 'session.updated', fields: ['folderId'] }],
    [() => alice.post(`/sessions/${s.id}/transcript`, { transcriptText: 't' }), { event: 'transcript.updated', fields: ['transcript'] }],
    [async () => {
      const prep = (await alice.post(`/sessions/${s.id}/images:prepare`, { contentType: 'image/png' })).json;
      await t.call('PUT', new URL(prep.uploadUrl).pathname + new URL(prep.uploadUrl).search, { body: png, headers: prep.headers });
      return alice.post(`/sessions/${s.id}/images:commit`, { imageId: prep.imageId });
    }, { event: 'photos.updated' }],
    [() => alice.post(`/sessions/${s.id}/artifacts/summary:generate`, {}), { event: 'artifacts.updated', fields: ['summary'] }],
    [() => alice.post(`/sessions/${s.id}:finalize`, { derivedPlan: {} }), { event: 'session.updated', fields: ['status'] }],
    [() => t.control({ events: [{ event: 'custom.thing', sessionId: s.id, data: { fields: ['quiz'] } }] }),
      { event: 'custom.thing', data: { fields: ['quiz'] } }],
    [() => alice.delete(`/sessions/${s.id}`), { event: 'session.deleted' }],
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
  const mine = (await alice.post('/sessions', { title: 'a' })).json;
  const hers = (await bob.post('/sessions', { title: 'b' })).json;
  const events = await openEvents(t.origin, alice.token);
  await events.send({ action: 'subscribe', sessionId: hers.id });
  await events.send({ action: 'subscribe', sessionId: mine.id });
  await events.send({ action: 'unsubscribe', sessionId: mine.id });
  await events.send({ action: 'subscribe', sessionId: 'marker' }); // unknown: ignored
  await bob.patch(`/sessions/${hers.id}`, { title: 'b2' });
  await alice.patch(`/sessions/${mine.id}`, { title: 'a2' });
  // A later subscription's event shows the earlier changes were not sent.
  await events.send({ action: 'subscribe', sessionId: mine.id });
  await alice.patch(`/sessions/${mine.id}/tags`, { tags: [] });
  assert.deepEqual(await events.next(), { event: 'session.updated', sessionId: mine.id, fields: ['tags'] });
  assert.deepEqual(events.messages, []);
  events.close();
});
