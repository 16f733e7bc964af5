// The speech model archive: nothing unless a test switches it on, then the synthetic
// transducer under the catalogue's archive and folder names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ARCHIVE_PATH, MODEL_NAME } from '../resources/speech-model.mjs';
import { useStandIn } from './helpers.mjs';

const t = useStandIn([]);

test('the speech model is served only while the test feature is on', async () => {
  assert.equal((await t.call('GET', ARCHIVE_PATH)).status, 404);

  await t.control({ features: { speechModel: true } });
  const r = await t.call('GET', ARCHIVE_PATH);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'application/x-bzip2');
  const names = execFileSync('tar', ['-tjf', '-'], { input: r.bytes }).toString().trim().split('\n').sort();
  assert.deepEqual(names, [
    `${MODEL_NAME}/`,
    `${MODEL_NAME}/decoder-epoch-99-avg-1.int8.onnx`,
    `${MODEL_NAME}/encoder-epoch-99-avg-1.int8.onnx`,
    `${MODEL_NAME}/joiner-epoch-99-avg-1.int8.onnx`,
    `${MODEL_NAME}/tokens.txt`,
  ]);
  const tokens = execFileSync('tar', ['-xjOf', '-', `${MODEL_NAME}/tokens.txt`], { input: r.bytes }).toString();
  assert.equal(tokens, '<blk> 0\na 1\nb 2\n');

  await t.control({ reset: true });
  assert.equal((await t.call('GET', ARCHIVE_PATH)).status, 404);
});
