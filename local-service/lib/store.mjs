// The one state object of the service. Everything a test can observe or reset lives
// here; POST /__control/reset puts every part back to its start.
//
//   data      the backend's records, one table (an object by key) per kind; mirrored to
//             the JSON file named by TESSARAN_BACKEND_DATA when that is set
//   blobs     stored objects by key (uploads to signed URLs, exports): { bytes,
//             contentType, sha256, size, headers }; files beside the data file when set
//   signatures  upload signatures (lib/storage.mjs): signature -> the key it may write
//   control   scripted answers, test features, WebSocket scripts, test tokens
//   log       every request that reached a resource (control requests excepted)
//   sockets   WebSocket connections and the frames clients sent
//   <name>    a resource's own section, from its state() (identity, oauth, ...)
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const DEFAULT_TEST_TOKENS = [['exchange-test-token', 'exchange-test']];
const LOG_LIMIT = 5000;

export const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

export function createStore(resources, { dataFile = '' } = {}) {
  const featureDefaults = Object.assign({}, ...resources.map((r) => r.features ?? {}));
  const blobDir = dataFile ? `${dataFile}.blobs` : '';

  const store = {
    table(name) { return (store.data[name] ??= {}); },

    putBlob(key, bytes, { contentType = 'application/octet-stream', headers = [] } = {}) {
      const blob = { bytes, contentType, sha256: sha256(bytes), size: bytes.length, headers };
      store.blobs.set(key, blob);
      if (blobDir) {
        mkdirSync(blobDir, { recursive: true, mode: 0o700 });
        writeFileSync(path.join(blobDir, encodeURIComponent(key)), bytes, { mode: 0o600 });
        store.table('blobIndex')[key] = { contentType, sha256: blob.sha256, size: blob.size };
        store.save();
      }
      return blob;
    },
    deleteBlob(key) {
      if (!store.blobs.delete(key) || !blobDir) return;
      rmSync(path.join(blobDir, encodeURIComponent(key)), { force: true });
      delete store.table('blobIndex')[key];
      store.save();
    },

    record(entry) {
      entry.seq = ++store.log.seq;
      store.log.entries.push(entry);
      if (store.log.entries.length > LOG_LIMIT) store.log.entries.splice(0, store.log.entries.length - LOG_LIMIT);
      return entry;
    },

    save() {
      if (!dataFile) return;
      const tmp = `${dataFile}.tmp`;
      writeFileSync(tmp, JSON.stringify(store.data), { mode: 0o600 });
      renameSync(tmp, dataFile);
    },

    reset() {
      for (const r of resources) if (r.name in store) r.onReset?.(store[r.name]);
      // Held requests go on: none waits for a name the new start never releases.
      for (const hold of store.control.holds.values()) for (const go of hold.waiting) go();
      fresh();
      if (blobDir) rmSync(blobDir, { recursive: true, force: true });
      store.save();
    },
  };

  function fresh() {
    store.data = {};
    store.blobs = new Map();
    store.signatures = new Map();
    store.control = {
      rules: [],
      features: { ...featureDefaults },
      ws: {},
      tokens: new Map(DEFAULT_TEST_TOKENS),
      holds: new Map(),
    };
    store.log = { seq: 0, entries: [] };
    store.sockets = { connections: [], frames: [] };
    for (const r of resources) if (r.state) store[r.name] = r.state();
  }

  fresh();
  if (dataFile && existsSync(dataFile)) {
    // A file that cannot be read is left as it is: starting empty would overwrite it.
    let data;
    try {
      data = JSON.parse(readFileSync(dataFile, 'utf8'));
    } catch (e) {
      throw new Error(`the data file ${dataFile} cannot be read (${e.message}); move it away to start empty`);
    }
    if (data === null || typeof data !== 'object' || Array.isArray(data))
      throw new Error(`the data file ${dataFile} does not hold an object; move it away to start empty`);
    store.data = data;
    for (const [key, meta] of Object.entries(store.table('blobIndex'))) {
      const file = path.join(blobDir, encodeURIComponent(key));
      if (existsSync(file)) store.blobs.set(key, { ...meta, bytes: readFileSync(file), headers: [] });
    }
  }
  return store;
}
