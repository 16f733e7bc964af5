export interface ApiResponse<T = unknown> {
  data: T;
  status: number;
  statusText: string;
  headers: Record<string, string>;
}

/** Rejection of a failed backend call: the proxy's failure text with its status. */
export class ApiError extends Error {
  code: string;
  response?: ApiResponse<string>;
  isApiError = true;
  constructor(message: string, code: string, response?: ApiResponse<string>) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.response = response;
  }
}

/** The leading three digits when the text begins "NNN: ", else 500. */
export function statusFromFailureText(text: string): number {
  const m = /^(\d{3}):\s/.exec(text);
  return m ? Number(m[1]) : 500;
}

export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function apiErrorFromFailure(reason: unknown): ApiError {
  const text = failureText(reason);
  return new ApiError(text, 'ERR_BAD_RESPONSE', {
    status: statusFromFailureText(text),
    data: text,
    statusText: text,
    headers: {},
  });
}

export function errorStatus(err: unknown): number | undefined {
  const s = (err as ApiError | undefined)?.response?.status;
  return typeof s === 'number' ? s : undefined;
}

export function errorMessage(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err && typeof (err as Error).message === 'string') {
    return (err as Error).message;
  }
  return String(err);
}

/** A read that had no answer within its bound. */
export class ReadTimeoutError extends Error {
  constructor(ms: number) {
    super(`no answer within ${ms} ms`);
    this.name = 'ReadTimeoutError';
  }
}

/** A read whose reply came for a screen or an account no longer shown; it is not applied. */
export class ReadDroppedError extends Error {
  constructor() {
    super('dropped: its screen or account is gone');
    this.name = 'ReadDroppedError';
  }
}

export const isDropped = (e: unknown): boolean => e instanceof ReadDroppedError || (e as Error | null)?.name === 'CancelledError';

/** A 2xx reply whose body was not the JSON the read expected. */
export const UNREADABLE_CODE = 'ERR_UNREADABLE';

/** A call the page stopped waiting for: no answer came within its bound. */
export const NO_ANSWER_CODE = 'ECONNABORTED';

/** The proxy's own failure when the backend did not answer in time (its time-out, or no byte for too long). */
const PROXY_NO_ANSWER = /^(Network error|Failed to read response|Stream error):.*(timed out|stalled)/i;

/** Whether the failure is that no answer came in time: the page's bound or the proxy's. */
export function isNoAnswer(err: unknown): boolean {
  if (err instanceof ReadTimeoutError) return true;
  if (err instanceof ApiError && err.code === NO_ANSWER_CODE) return true;
  return PROXY_NO_ANSWER.test(failureText(err));
}

/** What the user reads of a reply that was not what was asked for (a page, garbage, nothing). */
export const UNREADABLE_TEXT = 'サーバーの応答を読み取れませんでした。しばらくしてから再試行してください。';

/** What the user reads when no answer came in time. */
export const UNANSWERED_TEXT = 'サーバーから応答がありませんでした。しばらくしてから再試行してください。';

const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff]/;

/** The HTTP status of a failure whose text begins "NNN: " (none for a network failure). */
export function httpStatusOf(err: unknown): number | undefined {
  if (!(err instanceof ApiError) || err.code === UNREADABLE_CODE) return undefined;
  const m = /^(\d{3}):\s/.exec(err.message);
  return m ? Number(m[1]) : undefined;
}

/**
 * Whether the failure is a 404 whose body is a JSON error object ({"error": ...}, or
 * "detail" or "message") saying what `says` matches: the backend telling that a thing
 * it names is not there. A 404 without such a body (a page, a missing route) is not.
 */
export function notFoundSays(err: unknown, says: RegExp): boolean {
  // The client's failure or the direct proxy call's own rejection text.
  const text = err instanceof ApiError ? (err.code === UNREADABLE_CODE ? '' : err.message) : typeof err === 'string' ? err : '';
  if (!/^404:\s/.test(text)) return false;
  let body: unknown;
  try {
    body = JSON.parse(text.replace(/^404:\s*/, ''));
  } catch {
    return false;
  }
  if (!body || typeof body !== 'object' || Array.isArray(body)) return false;
  const o = body as Record<string, unknown>;
  return says.test([o.error, o.detail, o.message].filter((v) => typeof v === 'string').join(' '));
}

/** The backend's 404 for an artifact of the session not made yet ({"error": "artifact not found"}). */
export const isArtifactNotMade = (err: unknown): boolean => notFoundSays(err, /artifact.*(not\s*found|not\s*made|no such|missing)/i);

/** The backend's 404 for a folder that is gone ({"error": "folder not found"}). */
export const isFolderGone = (err: unknown): boolean => notFoundSays(err, /folder.*(not\s*found|no such|missing|deleted)/i);

/** The backend's 404 for a session that is gone ({"error": "session not found"}). */
export const isSessionGone = (err: unknown): boolean => notFoundSays(err, /session.*(not\s*found|no such|missing|deleted)/i);

/**
 * What the user reads about a failure: in Japanese, what happened and what they can do.
 * The failure's own text (a backend reply, a transport error) goes to the log only. A
 * Japanese text of our own (a message meant for the user) is shown as it is.
 */
export function failureReason(err: unknown): string {
  if (isNoAnswer(err)) return UNANSWERED_TEXT;
  const text = failureText(err);
  // A proxy command's own rejection (a direct call past the client) reads as the client's.
  const api = err instanceof ApiError ? err : PROXY_FAILURE.test(text) ? apiErrorFromFailure(text) : null;
  if (!api) return JAPANESE.test(text) ? text : GENERAL_FAILURE_TEXT;
  if (api.code === UNREADABLE_CODE) return UNREADABLE_TEXT;
  const status = httpStatusOf(api);
  if (status === undefined) {
    if (/Not authenticated/i.test(api.message)) return 'サインインの状態を確認できませんでした。再ログインしてください。';
    return 'サーバーに接続できませんでした。ネットワーク接続を確認してから再試行してください。';
  }
  if (status === 401 || status === 403) return `アクセスが許可されませんでした（${status}）。再ログインしてから再試行してください。`;
  if (status === 404) return 'サーバーに見つかりませんでした（404）。しばらくしてから再試行してください。';
  if (status >= 500) return `サーバーでエラーが発生しました（${status}）。しばらくしてから再試行してください。`;
  return `サーバーが要求を受け付けませんでした（${status}）。しばらくしてから再試行してください。`;
}

/** A failure that says nothing the user can read. */
export const GENERAL_FAILURE_TEXT = '処理を完了できませんでした。しばらくしてから再試行してください。';

/** The texts the REST proxy rejects with: "NNN: body", a network failure, no sign-in. */
const PROXY_FAILURE = /^(\d{3}:\s|Network error|Failed to read response|Not authenticated)/;

/** Whether a failure carries a text of our own meant for the user (shown as it is). */
const ownText = (err: unknown): boolean =>
  !(err instanceof ApiError) && !(err instanceof ReadTimeoutError) && !PROXY_FAILURE.test(failureText(err)) && JAPANESE.test(failureText(err));

/**
 * `failureReason`, after `what` failed ("タグを保存できませんでした"), with the failure's
 * own text written to the log under `tag`.
 */
export function reportFailure(tag: string, err: unknown, what?: string): string {
  console.error(tag, err instanceof Error ? err.message : err);
  return what && !ownText(err) ? `${what}。${failureReason(err)}` : failureReason(err);
}

/** Whether the failure is the backend's (its reply, its transport or no answer), whose own text is for the log only. */
export const isBackendFailure = (err: unknown): boolean =>
  err instanceof ApiError || err instanceof ReadTimeoutError || PROXY_FAILURE.test(failureText(err));

/**
 * The text a screen shows for a failure: one of the backend's in Japanese (`what` failed,
 * why, what to do), its reply written to the log under `tag`; any other (a native
 * message, a text of our own) as it is.
 */
export function shownFailure(tag: string, err: unknown, what?: string): string {
  return isBackendFailure(err) ? reportFailure(tag, err, what) : failureText(err);
}
