// Signed storage URLs on this service (resources/storage.mjs serves them): an upload
// PUTs to /__storage/<key>?sig=<signature> without the user's token; stored objects
// are read from /__media/<key>. Keys are texts with "/" between their parts.
import { randomUUID } from 'node:crypto';

export const encodeKey = (key) => key.split('/').map(encodeURIComponent).join('/');
export const decodeKey = (path) => path.split('/').map(decodeURIComponent).join('/');

// A URL through which PUTs may write `key`.
export function uploadUrl(store, origin, key) {
  const sig = randomUUID();
  store.signatures.set(sig, key);
  return `${origin}/__storage/${encodeKey(key)}?sig=${sig}`;
}

export const mediaUrl = (origin, key) => `${origin}/__media/${encodeKey(key)}`;
