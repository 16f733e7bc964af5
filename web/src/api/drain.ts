import type { ApiError } from './errors';

const DRAIN_STATUSES = new Set([503, 423, 409]);

/** A failed call asks the client to back off: 503/423/409 with "drain"/"DRAIN" in a non-empty body. */
export function isDrainSignal(err: ApiError): boolean {
  const status = err.response?.status;
  const data = err.response?.data;
  if (status === undefined || !DRAIN_STATUSES.has(status)) return false;
  if (data === undefined || data === null || data === '') return false;
  const text = typeof data === 'string' ? data : JSON.stringify(data);
  return text.includes('drain') || text.includes('DRAIN');
}
