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
