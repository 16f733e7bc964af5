// A read whose 2xx body was not JSON: the proxy answers it with its wrapper
// {status "ok", raw: the body}. For a read of records that is a failure, not a record.
import { ApiError, UNREADABLE_CODE } from '../errors';
import { isObj } from './fields';

export const UNREADABLE_REPLY_TEXT = 'サーバーの応答を読み取れませんでした';

/**
 * The proxy's wrapper of a GET's body that is not JSON (an HTML page, plain text, an
 * empty body): {status "ok", raw}. A GET's wrapper always carries `raw`, so a genuine
 * {"status":"ok"} from the backend is a record, not a wrapper.
 */
export function isProxyWrapper(reply: unknown): boolean {
  if (!isObj(reply) || reply.status !== 'ok' || typeof reply.raw !== 'string') return false;
  return Object.keys(reply).every((k) => k === 'status' || k === 'raw');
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
  throw new ApiError(UNREADABLE_REPLY_TEXT, UNREADABLE_CODE);
}
