import { describe, expect, it, vi } from 'vitest';
import { ApiError, ReadTimeoutError, apiErrorFromFailure, shownFailure } from '../../../src/api/errors';

describe('shownFailure', () => {
  it.each([
    ['a reply of the backend', apiErrorFromFailure('404: {"error":"folder not found"}'), '録音を開始できませんでした。サーバーに見つかりませんでした（404）。しばらくしてから再試行してください。'],
    ['a refusal', apiErrorFromFailure('403: {"error":"you do not have access to change this session"}'), '録音を開始できませんでした。アクセスが許可されませんでした（403）。再ログインしてから再試行してください。'],
    ['the proxy\'s own rejection text', '500: {"error":"internal"}', '録音を開始できませんでした。サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。'],
    ['a dropped connection', new ApiError('Network error: connection reset', 'ERR_NETWORK'), '録音を開始できませんでした。サーバーに接続できませんでした。ネットワーク接続を確認してから再試行してください。'],
    ['no answer', new ReadTimeoutError(20_000), '録音を開始できませんでした。サーバーから応答がありませんでした。しばらくしてから再試行してください。'],
    // The proxy ends a call that had no answer within its time-out, and says so.
    ['the proxy\'s time-out', apiErrorFromFailure('Network error: Operation timed out after 30002 milliseconds with 0 bytes received'), '録音を開始できませんでした。サーバーから応答がありませんでした。しばらくしてから再試行してください。'],
    ['the proxy\'s time-out in the body', 'Failed to read response: transfer stalled: no data for 30 s', '録音を開始できませんでした。サーバーから応答がありませんでした。しばらくしてから再試行してください。'],
    ['a native message', new Error('Failed to open input device'), 'Failed to open input device'],
    ['a text of our own', 'マイクへのアクセスが拒否されました', 'マイクへのアクセスが拒否されました'],
  ])('%s', (_what, err, shown) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(shownFailure('[t]', err, '録音を開始できませんでした')).toBe(shown);
    // The backend's reply is in the log, never on screen.
    expect(shown).not.toMatch(/\{"error"|Network error/);
    if (shown.startsWith('録音を開始できませんでした。')) expect(log).toHaveBeenCalled();
  });
});
