// A stand-in with a data file: what a local run keeps between starts, and a file it
// cannot read left as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createStandIn } from '../server.mjs';

async function running(dataFile) {
  const service = createStandIn({ dataFile });
  const origin = await service.listen(0);
  const call = async (method, p, { body, token, form } = {}) => {
    const headers = {};
    if (token) headers.authorization = `Bearer ${token}`;
    if (body) headers['content-type'] = 'application/json';
    if (form) headers['content-type'] = 'application/x-www-form-urlencoded';
    const r = await fetch(origin + p, { method, headers, body: body ? JSON.stringify(body) : form });
    return { status: r.status, json: await r.json().catch(() => null) };
  };
  return { service, call };
}

test('sign-ins, accounts and sessions outlive a restart of the service', async (c) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'stand-in-data-'));
  c.after(() => rmSync(dir, { recursive: true, force: true }));
  const dataFile = path.join(dir, 'backend.json');

  const first = await running(dataFile);
  const signedIn = (await first.call('POST', '/__control/identity/session', { body: { uid: 'google-1001', email: 'a@example.test' } })).json;
  const created = await first.call('POST', '/sessions', { token: signedIn.idToken, body: { title: '週次定例' } });
  assert.equal(created.status, 200);
  await first.service.close();

  const second = await running(dataFile);
  c.after(() => second.service.close());
  const refreshed = await second.call('POST', '/securetoken/v1/token?key=local-identity-key', {
    form: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: signedIn.refreshToken }).toString(),
  });
  assert.equal(refreshed.status, 200);
  assert.equal(refreshed.json.user_id, 'google-1001');
  const list = await second.call('GET', '/sessions', { token: refreshed.json.id_token });
  assert.deepEqual(list.json.items.map((s) => s.title), ['週次定例']);
  // The ID token of the earlier run is not kept: the page gets a new one by refreshing.
  assert.equal((await second.call('GET', '/sessions', { token: signedIn.idToken })).status, 401);
});

test('a data file that cannot be read stops the start and stays as it was', async (c) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'stand-in-data-'));
  c.after(() => rmSync(dir, { recursive: true, force: true }));
  const dataFile = path.join(dir, 'backend.json');
  for (const content of ['{"sessions": {', '[]', 'null']) {
    writeFileSync(dataFile, content);
    assert.throws(() => createStandIn({ dataFile }), /the data file .* move it away to start empty/, content);
    assert.equal(readFileSync(dataFile, 'utf8'), content);
  }
});
