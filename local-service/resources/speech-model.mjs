// The speech model archive at the path of the model catalogue. Served only while the
// test feature `speechModel` is on (POST /__control {features: {speechModel: true}}):
// it is the tiny synthetic transducer of the engine tests, which turns a loud frame
// into "a" and silence into nothing, so a local run installs nothing that pretends
// to recognise speech. The archive is made on first use (python3 with onnx and
// numpy, tar with bzip2) and kept for the life of the process.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const GENERATOR = path.resolve(here, '../../tests/stt/make_tiny_transducer.py');

// The catalogue's names: the archive's path, and the one folder inside it.
export const MODEL_NAME = 'sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01';
export const ARCHIVE_PATH = `/k2-fsa/sherpa-onnx/releases/download/asr-models/${MODEL_NAME}.tar.bz2`;

let archive = null;

/** The .tar.bz2 bytes of the synthetic model in the folder MODEL_NAME. */
export function syntheticModelArchive() {
  archive ??= (async () => {
    const dir = await mkdtemp(path.join(tmpdir(), 'tessaran-speech-model-'));
    try {
      await run('/usr/bin/python3', [GENERATOR, path.join(dir, MODEL_NAME)]);
      const { stdout } = await run('tar', ['-cjf', '-', '-C', dir, MODEL_NAME], { encoding: 'buffer', maxBuffer: 16 << 20 });
      return stdout;
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  })().catch((e) => {
    archive = null;
    throw e;
  });
  return archive;
}

export default {
  name: 'speech-model',
  auth: false,
  features: { speechModel: false },

  mount(r, svc) {
    r.get(ARCHIVE_PATH, async () => {
      if (!svc.feature('speechModel')) return [404, 'Not Found'];
      return [200, await syntheticModelArchive(), { 'content-type': 'application/x-bzip2' }];
    });
  },
};
