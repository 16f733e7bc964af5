import { apiClient } from './index';
import type { QueryValue } from './client';
import { jsonReply } from './normalize/reply';

/** GET of a record or a list: the reply's data; a body that was not JSON fails the read. */
export async function readJson(path: string, params?: Record<string, QueryValue>): Promise<unknown> {
  return jsonReply((await apiClient.get(path, params ? { params } : {})).data, path);
}
