// A read that fails (an error status, a page that is not JSON, a dropped connection)
// is told where its content would be, never as an empty account, and "再試行" reads again.
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HomePage } from '../../../src/features/home/HomePage';
import { CalendarScreen } from '../../../src/features/calendar/CalendarScreen';
import { InsightsScreen } from '../../../src/features/insights/InsightsScreen';
import { SessionListPage } from '../../../src/features/library/SessionListPage';
import { TodoPage } from '../../../src/features/todo/TodoPage';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { UNREADABLE_REPLY_TEXT } from '../../../src/api/normalize/reply';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { fixClock, renderUi, screen, waitFor, type ApiHandler } from '../harness';
import { SENSE_VOICE, resetStores } from '../recording/fixture';
import { detailShell, resetDetailStores, SESSION } from '../session/backend';

const NOW = new Date(2025, 3, 10, 12).getTime();
const today = new Date(NOW).toISOString();

// How a read fails: the rejection or reply of the proxy, and the text the screen shows
// (in Japanese: the reply itself goes to the log only).
const FAILURES: [string, () => unknown, string][] = [
  ['a 500', () => Promise.reject('500: {"error":"boom"}'), 'サーバーでエラーが発生しました（500）。しばらくしてから再試行してください。'],
  ['a 404', () => Promise.reject('404: {"error":"not here"}'), 'サーバーに見つかりませんでした（404）。しばらくしてから再試行してください。'],
  ['an HTML page', () => ({ status: 'ok', raw: '<!doctype html><html><body>Bad gateway</body></html>' }), UNREADABLE_REPLY_TEXT],
  ['garbage', () => ({ status: 'ok', raw: '\u0000\u00ff{{ not json' }), UNREADABLE_REPLY_TEXT],
  ['a dropped connection', () => Promise.reject('Network error: connection closed before the reply'), 'サーバーに接続できませんでした。ネットワーク接続を確認してから再試行してください。'],
];
const RAW = /error|Network|doctype|\{/;

interface Screen {
  ui: () => ReactNode;
  /** The reads that fail, and their answers once they work. */
  reads: Record<string, unknown>;
  /** The failure's heading, and what an empty account would show instead. */
  failure: string;
  empty: string | null;
  /** What shows once the read works. */
  content: string | RegExp;
  routes?: Record<string, ApiHandler>;
}

const session = { id: 'r1', title: '最近の会議', createdAt: today };
const SCREENS: Record<string, Screen> = {
  home: { ui: () => <HomePage />, reads: { 'GET /sessions': { items: [session] } }, failure: '最近のセッションを読み込めませんでした', empty: 'セッションがありません', content: '最近の会議' },
  calendar: { ui: () => <CalendarScreen />, reads: { 'GET /sessions': { items: [session] } }, failure: 'カレンダーを読み込めませんでした', empty: 'セッションがありません', content: '最近の会議' },
  insights: {
    ui: () => <InsightsScreen />,
    reads: { 'GET /sessions': { items: [{ ...session, durationSec: 600 }] }, 'GET /usage/analytics/me/timeline': [] },
    routes: { 'GET /analytics/quiz': () => ({}) },
    failure: 'インサイトを読み込めませんでした',
    empty: '今月のセッション',
    content: '今月のセッション',
  },
  library: {
    ui: () => <SessionListPage />,
    reads: { 'GET /sessions': { items: [session] } },
    routes: { 'GET /folders': () => ({ folders: [] }), 'GET /sessions/r1/organization': () => ({ folderId: null }) },
    failure: 'セッションを読み込めませんでした',
    empty: 'このディレクトリにセッションがありません',
    content: '最近の会議',
  },
  todo: {
    ui: () => <TodoPage />,
    reads: { 'GET /todos': { todos: [{ id: 't1', title: '資料を送る' }] } },
    routes: { 'GET /todos/stats': () => ({ openCount: 1 }), 'GET /todos/candidates': () => ({ candidates: [] }) },
    failure: 'TODO取得に失敗しました',
    empty: 'TODOがありません',
    content: '資料を送る',
  },
};

beforeEach(() => {
  fixClock(NOW);
  for (const m of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  resetStores();
  resetDetailStores();
  useSessionStore.setState({ lastDeletedAt: 0, sessions: [], error: null, isLoading: false, hasMore: false, nextCursor: null });
  // The library's list draws the rows that fit in its height.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(84);
});

const cases = Object.keys(SCREENS).flatMap((name) => FAILURES.map(([how, answer, text]) => [name, how, answer, text] as const));

describe('a failed read of a screen', () => {
  it.each(cases)('%s, on %s: the failure in place, then 再試行', async (name, _how, failing, text) => {
    const s = SCREENS[name];
    let broken = true;
    const routes: Record<string, ApiHandler> = { ...s.routes };
    for (const [route, works] of Object.entries(s.reads)) routes[route] = () => (broken ? failing() : works);
    const shell = detailShell({ id: 'none' }, routes);
    shell.handle('check_all_translation_models', () => [SENSE_VOICE]);
    const { user } = renderUi(<>{s.ui()}</>);
    const heading = await screen.findByText(s.failure);
    const failure = heading.closest('[role="alert"]') as HTMLElement;
    expect(failure.textContent).toContain(text);
    expect(failure.textContent).not.toMatch(RAW);
    if (s.empty) expect(screen.queryByText(s.empty)).toBeNull();

    broken = false;
    // Each failed read has its own 再試行 (the insights' sessions and timeline).
    for (const retry of screen.getAllByRole('button', { name: '再試行' })) await user.click(retry);
    await waitFor(() => expect(screen.getAllByText(s.content).length).toBeGreaterThan(0));
    expect(screen.queryByText(s.failure)).toBeNull();
  });

  it.each(FAILURES)('the detail pane, on %s: the failure and 再試行', async (_how, failing, text) => {
    let broken = true;
    useUIStore.getState().selectSession('s1');
    detailShell(SESSION, { 'GET /sessions/s1': () => (broken ? failing() : SESSION) });
    const { user } = renderUi(<SessionDetailContainer sessionId="s1" />);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('セッションを開けませんでした');
    expect(alert.textContent).toContain(text);
    broken = false;
    await user.click(screen.getByRole('button', { name: '再試行' }));
    await screen.findByRole('heading', { level: 1, name: '週次定例' });
  });
});
