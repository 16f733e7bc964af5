// How long the page waits for the backend. The native proxy owns the bound of every
// call (its time-out per method and path); the page waits that long and a moment more,
// for the proxy's answer to cross the bridge, so the proxy ends first and says why.
// The page's own timer only ends a wait whose answer never comes back at all.

/** The native proxy's time-out of a call: 120 s for chat and imports, else 30 s. */
export function proxyTimeoutMs(method: string, path: string): number {
  if (method.toUpperCase() === 'POST' && (path.startsWith('/v1/chat/') || path.startsWith('/imports/youtube'))) return 120_000;
  return 30_000;
}

/** What the page adds to the proxy's time-out: the hand-over of its answer. */
export const HANDOVER_MS = 2_000;

/** How long the page waits for a call through the proxy. */
export const callBoundMs = (method: string, path: string): number => proxyTimeoutMs(method, path) + HANDOVER_MS;

/** How long a read (a GET) may go without an answer before it fails. */
export const READ_BOUND_MS = callBoundMs('GET', '/');

/**
 * The streamed chat answer: the proxy ends it when no byte came for STREAM_QUIET_MS,
 * and after STREAM_TIMEOUT_MS in all.
 */
export const STREAM_QUIET_MS = 30_000;
export const STREAM_TIMEOUT_MS = 120_000;
/** How long the page waits for the next event of the answer (the first one too). */
export const STREAM_QUIET_BOUND_MS = STREAM_QUIET_MS + HANDOVER_MS;
/** How long the page waits for the whole answer. */
export const STREAM_BOUND_MS = STREAM_TIMEOUT_MS + HANDOVER_MS;
