// Retries of the stop pipeline's backend writes.
import { errorMessage, errorStatus } from '../../../api/errors';

/** A failure's `error` is its text for the log; `failure` the failure itself. */
export type RetryResult<T> = { ok: true; result: T } | { ok: false; error: string; failure: unknown };

export const RETRY_TRIES = 3;
export const RETRY_BASE_MS = 600;

const LEADING_STATUS = /^(\d{3}):/;

/** The failed response's status, else the three digits that begin the message before a colon, else null. */
export function failureStatus(e: unknown): number | null {
  const s = errorStatus(e);
  if (s !== undefined) return s;
  const m = LEADING_STATUS.exec(errorMessage(e));
  return m ? Number(m[1]) : null;
}

export const isRetryableStatus = (status: number | null) => status === null || status === 429 || (status >= 500 && status <= 599);

/** A failure as the user reads it: "NNN: " and up to 160 characters of the folded rest, else the message. */
export function retryErrorText(e: unknown): string {
  const message = errorMessage(e);
  const m = LEADING_STATUS.exec(message);
  if (m) return `${m[1]}: ${message.slice(m[0].length).replace(/\s+/g, ' ').trim().slice(0, 160).trimEnd()}`;
  return message !== '' ? message : 'unknown error';
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Runs `operation` up to three times. Only network failures (no status), 429 and 5xx
 * are tried again, after 600 ms and then 1,200 ms.
 */
export async function retryWithBackoff<T>(operation: () => Promise<T>, label: string): Promise<RetryResult<T>> {
  let last: unknown;
  for (let k = 1; k <= RETRY_TRIES; k++) {
    try {
      const result = await operation();
      if (k > 1) console.info(`[fullStopRecording] ${label} succeeded on attempt ${k}`);
      return { ok: true, result };
    } catch (e) {
      last = e;
      const status = failureStatus(e);
      const retryable = isRetryableStatus(status);
      console.warn(
        `[fullStopRecording] ${label} attempt ${k}/${RETRY_TRIES} failed (status=${status ?? 'network'}, retryable=${retryable}):`,
        e,
      );
      if (!retryable || k === RETRY_TRIES) break;
      await sleep(RETRY_BASE_MS * 2 ** (k - 1));
    }
  }
  console.error(`[fullStopRecording] ${label} gave up:`, last);
  return { ok: false, error: retryErrorText(last), failure: last };
}
