// Signed storage URLs on this service (resources/storage.mjs serves them): an upload
// PUTs to /__storage/<key>?sig=<signature> without the user's token; stored objects
// are read from /__media/<key>?exp=<ms>&sig=<hmac>, a URL that names one object and
// lapses an hour after it was handed out. Keys are texts with "/" between their parts.
import { createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';

export const encodeKey = (key) => key.split('/').map(encodeURIComponent).join('/');
export const decodeKey = (path) => path.split('/').map(decodeURIComponent).join('/');

// A URL through which PUTs may write `key`.
export function uploadUrl(store, origin, key) {
  const sig = randomUUID();
  store.signatures.set(sig, key);
  return `${origin}/__storage/${encodeKey(key)}?sig=${sig}`;
}

export const MEDIA_URL_LIFETIME_MS = 60 * 60 * 1000;
const mediaSecret = randomBytes(32);
const mediaSignature = (key, exp) => createHmac('sha256', mediaSecret).update(`${exp}\n${key}`).digest('hex');

// A URL through which GETs may read `key` for the next hour.
export function mediaUrl(origin, key) {
  const exp = Date.now() + MEDIA_URL_LIFETIME_MS;
  return `${origin}/__media/${encodeKey(key)}?exp=${exp}&sig=${mediaSignature(key, exp)}`;
}

// Whether a read URL's query signs `key` and has not lapsed.
export function mediaSigned(key, query) {
  const exp = Number(query.get('exp'));
  const sig = Buffer.from(query.get('sig') ?? '');
  const want = Buffer.from(mediaSignature(key, exp));
  return Number.isFinite(exp) && exp > Date.now() && sig.length === want.length && timingSafeEqual(sig, want);
}
