// A read whose 2xx body was not JSON: the proxy answers it with its wrapper
// {status "ok", raw: the body}. For a read of records that is a failure, not a record.
import { ApiError } from '../errors';
import { isObj } from './fields';

export const UNREADABLE_REPLY_TEXT = 'サーバーの応答を読み取れませんでした';

/** The proxy's wrapper of a body that is not JSON (an HTML page, plain text, an empty body). */
export function isProxyWrapper(reply: unknown): boolean {
  if (!isObj(reply) || reply.status !== 'ok') return false;
  const keys = Object.keys(reply);
  return keys.every((k) => k === 'status' || k === 'raw') && (reply.raw === undefined || typeof reply.raw === 'string');
}

/** The reply of a read, or a failure when its body was not JSON. */
export function jsonReply(reply: unknown, path: string): unknown {
  if (!isProxyWrapper(reply)) return reply;
  const raw = (reply as { raw?: string }).raw ?? '';
  console.error(`[API] ${path}: the reply is not JSON:`, raw.slice(0, 200));
  return unreadable();
}

/** Fails as a read whose reply could not be read. */
export function unreadable(): never {
  throw new ApiError(UNREADABLE_REPLY_TEXT, 'ERR_BAD_RESPONSE');
}
