// Transfers that go from the page straight to a URL a backend handed out (no token,
// not through the native proxy) are made only over https, or to the loopback test host.

export type TransferUrlKind = 'ok' | 'insecure' | 'invalid';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** "ok" for https or http on the loopback host, "insecure" for any other URL, "invalid" for text that is no URL. */
export function transferUrlKind(url: string): TransferUrlKind {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return 'invalid';
  }
  if (u.protocol === 'https:' || (u.protocol === 'http:' && LOOPBACK_HOSTS.has(u.hostname))) return 'ok';
  return 'insecure';
}
