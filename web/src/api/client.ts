// The page's one HTTP client for the backend. Its transport is the native REST proxy:
// method, path with query, headers and body cross the bridge; the proxy adds the
// token and answers with the reply's status and body. A call waits as long as the proxy
// lets it run (bounds.ts), and then fails as having had no answer.
import { invoke, type ProxyReply } from '../bridge';
import { callBoundMs } from './bounds';
import { ApiError, apiErrorFromFailure, NO_ANSWER_CODE, type ApiResponse } from './errors';

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  params?: Record<string, QueryValue>;
  /** Sent with the request, over the client's defaults; the proxy's own headers win. */
  headers?: Record<string, string>;
  /** The page's wait in place of the proxy's bound (bounds.ts); the late reply is dropped. */
  timeout?: number;
}

interface RequestConfig extends RequestOptions {
  method?: string;
  url: string;
  data?: unknown;
}

type ErrorInterceptor = (err: ApiError) => void;

const SUCCESS_TEXT: Record<number, string> = { 200: 'OK', 201: 'Created', 202: 'Accepted', 204: 'No Content' };

/** Appends the query values that are neither null nor undefined, form-encoded, in order. */
export function buildPath(url: string, baseURL: string, params?: Record<string, QueryValue>): string {
  let path = baseURL && url.startsWith(baseURL) ? url.slice(baseURL.length) : url;
  if (params) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(params)) {
      if (v === null || v === undefined) continue;
      q.append(k, String(v));
    }
    const text = q.toString();
    if (text) path += (path.includes('?') ? '&' : '?') + text;
  }
  return path;
}

function bodyOf(data: unknown): unknown {
  if (data === undefined || data === null) return {};
  if (typeof data === 'string') {
    try {
      return JSON.parse(data);
    } catch {
      return data;
    }
  }
  return data;
}

export class ApiClient {
  baseURL: string;
  defaults = { headers: { 'Content-Type': 'application/json' } as Record<string, string>, timeout: 30000 };
  private errorInterceptors: ErrorInterceptor[] = [];

  constructor(baseURL: string) {
    this.baseURL = baseURL;
  }

  /** Sees every failed call; it cannot change the failure the caller gets. */
  onError(fn: ErrorInterceptor): () => void {
    this.errorInterceptors.push(fn);
    return () => {
      this.errorInterceptors = this.errorInterceptors.filter((f) => f !== fn);
    };
  }

  async request<T = unknown>(config: RequestConfig): Promise<ApiResponse<T>> {
    const method = (config.method ?? 'get').toLowerCase();
    const path = buildPath(config.url, this.baseURL, config.params);
    const M = method.toUpperCase();
    console.info(`[API] → ${M} ${path}`);
    const body = bodyOf(config.data);
    const args = { path, headers: { ...this.defaults.headers, ...config.headers }, withStatus: true as const };
    let call: Promise<ProxyReply>;
    switch (method) {
      case 'get': call = invoke('api_get', args); break;
      case 'delete': call = invoke('api_delete', args); break;
      case 'patch': call = invoke('api_patch', { ...args, body }); break;
      case 'put': call = invoke('api_put', { ...args, body }); break;
      default: call = invoke('api_post', { ...args, body }); break;
    }
    call = withTimeout(call, typeof config.timeout === 'number' && config.timeout > 0 ? config.timeout : callBoundMs(M, path));
    try {
      const reply = await call;
      if (!reply || typeof reply.status !== 'number') throw 'Malformed reply of the REST proxy';
      console.info(`[API] ← ${reply.status} ${M} ${path}`);
      return { data: reply.data as T, status: reply.status, statusText: SUCCESS_TEXT[reply.status] ?? '', headers: {} };
    } catch (reason) {
      const err = reason instanceof ApiError ? reason : apiErrorFromFailure(reason);
      console.error(`[API] ← ERROR ${M} ${path}`, err.message);
      for (const fn of this.errorInterceptors) {
        try {
          fn(err);
        } catch {
          /* an interceptor never changes the failure */
        }
      }
      throw err;
    }
  }

  get<T = unknown>(url: string, options: RequestOptions = {}) {
    return this.request<T>({ ...options, method: 'get', url });
  }
  delete<T = unknown>(url: string, options: RequestOptions = {}) {
    return this.request<T>({ ...options, method: 'delete', url });
  }
  post<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}) {
    return this.request<T>({ ...options, method: 'post', url, data });
  }
  put<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}) {
    return this.request<T>({ ...options, method: 'put', url, data });
  }
  patch<T = unknown>(url: string, data?: unknown, options: RequestOptions = {}) {
    return this.request<T>({ ...options, method: 'patch', url, data });
  }
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new ApiError(`timeout of ${ms}ms exceeded`, NO_ANSWER_CODE)), ms);
    p.then(
      (v) => { clearTimeout(t); resolve(v); },
      (e) => { clearTimeout(t); reject(e); },
    );
  });
}
