// Records of odd shape, as a backend or a model may send them, drawn by the screens
// that show them: each screen shows what it can read, and none throws while drawing.
import { Component, type ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HomePage } from '../../../src/features/home/HomePage';
import { CalendarScreen } from '../../../src/features/calendar/CalendarScreen';
import { InsightsScreen } from '../../../src/features/insights/InsightsScreen';
import { SessionListPage } from '../../../src/features/library/SessionListPage';
import { TodoPage } from '../../../src/features/todo/TodoPage';
import { AiChatPage } from '../../../src/features/chat/AiChatPage';
import { useChatStore } from '../../../src/features/chat/chatStore';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { MaintenanceScreen, ServiceBanner } from '../../../src/features/service-status/ServiceStatusViews';
import { useSystemStatusStore } from '../../../src/stores/systemStatusStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { useUIStore } from '../../../src/stores/uiStore';
import { fixClock, installFakeShell, renderUi, screen, waitFor, type ApiHandler } from '../harness';
import { resetStores, SENSE_VOICE } from '../recording/fixture';
import { detailShell, resetDetailStores, SESSION } from '../session/backend';
import { useSummaryConsentStore } from '../../../src/features/session/stores/summaryPrefs';

const caught: unknown[] = [];
class Catch extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    caught.push(error);
  }
  render() {
    return this.state.failed ? <p>render failed</p> : this.props.children;
  }
}

/** Draws `ui` and waits for `text`; nothing on the way may have thrown while drawing. */
async function drawsWithout(ui: ReactNode, text: string | RegExp) {
  renderUi(<Catch>{ui}</Catch>);
  await waitFor(() => {
    expect(caught).toEqual([]);
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
  });
  await new Promise((r) => setTimeout(r, 20));
  expect(caught).toEqual([]);
}

const NOW = new Date(2025, 3, 10, 12).getTime();
const created = new Date(2025, 3, 9, 10).toISOString();

// A session whose every field but its id has the wrong type.
const ODD_SESSION = {
  id: 'odd', title: { ja: '会議' }, mode: ['meeting'], status: { s: 1 }, createdAt: created, durationSec: '60',
  folderId: 7, folderName: { n: 1 }, tags: 'a,b', notes: { text: 'x' }, isOwner: 'yes', canManage: 'no', transcriptText: 5,
  summary: ['x'], topicSummary: { t: 1 }, suggestedTitle: 3, media: 'none', transcript: [1], derived: { summary: 'ready', quiz: { markdownCache: { md: 1 } } },
};

beforeEach(() => {
  caught.length = 0;
  fixClock(NOW);
  for (const m of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  resetStores();
  resetDetailStores();
  useChatStore.setState(useChatStore.getInitialState());
  useSystemStatusStore.setState({ status: null, dismissedNotice: null });
  useSessionStore.setState({ lastDeletedAt: 0, sessions: [], error: null, isLoading: false });
});

describe('sessions and folders of odd shape', () => {
  const listShell = (routes: Record<string, ApiHandler>) => {
    const shell = installFakeShell(routes);
    shell.handle('check_all_translation_models', () => [SENSE_VOICE]);
    return shell;
  };

  it.each<[string, () => ReactNode, Record<string, ApiHandler>, string | RegExp]>([
    ['home', () => <HomePage />, { 'GET /sessions': () => ({ items: [ODD_SESSION, { id: 'n', title: null, createdAt: 5 }] }) }, '無題のセッション'],
    ['calendar', () => <CalendarScreen />, { 'GET /sessions': () => ({ items: [{ ...ODD_SESSION, createdAt: new Date(NOW).toISOString() }] }) }, '無題'],
    ['insights', () => <InsightsScreen />, {
      'GET /sessions': () => ({ items: [ODD_SESSION, { id: 'x', createdAt: { d: 1 }, status: 7, title: ['t'], topicSummary: 1 }] }),
      'GET /usage/analytics/me/timeline': () => ({ timeline: [{ date: 20250409, sessionCount: '1' }, 'x', { date: '2025-04-09', recordingSec: { s: 1 } }] }),
      'GET /analytics/quiz': () => ({ attempts: '3', avgAccuracy: { a: 1 } }),
    }, '今月のセッション'],
    ['library', () => <SessionListPage />, {
      'GET /sessions': () => ({ items: [ODD_SESSION, { id: 5 }, 'x'], hasMore: 'yes', nextCursor: { c: 1 } }),
      'GET /folders': () => ({ folders: [{ id: 'f1', name: { n: 1 } }, { id: 3, name: 'x' }, null] }),
      'GET /folders/f1/sessions': () => ({ sessions: [{ id: 'odd' }] }),
      'GET /sessions/odd/organization': () => ({ folderId: { id: 1 }, folderName: 5 }),
    }, '無題のセッション'],
  ])('%s draws them', async (_name, ui, routes, text) => {
    // The library's list draws the rows that fit in its height.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(84);
    listShell(routes);
    await drawsWithout(ui(), text);
  });
});

describe('a session and its artifacts of odd shape in the detail pane', () => {
  it.each<[string, Record<string, unknown>, Record<string, ApiHandler>, string | RegExp]>([
    ['the session record', ODD_SESSION, {}, '（無題）'],
    ['summary items', SESSION, {
      'GET /sessions/s1/artifacts/summary_v2': () => ({
        status: 'ready',
        summary: {
          headline: { h: 1 }, overview: ['o'], keywords: 'k', participants: [{ name: { n: 1 } }],
          quality: { avgConfidence: '0.9' },
          items: [
            { id: 'i1', category: 'todo', text: '資料を送る', owner: { name: '佐藤' }, dueDate: { d: 1 }, evidence: 'e', support: 1, shortText: ['s'] },
            { id: 'i2', category: { c: 1 }, text: { t: 1 }, anchorMs: '5' },
          ],
        },
      }),
    }, '資料を送る'],
    ['the earlier summary and the digest', SESSION, {
      'GET /sessions/s1/artifacts/summary': () => ({ result: { markdown: { m: 1 }, json: { overview: { o: 1 }, sections: 'x', todos: [{ text: 'やること', anchorMs: 'x' }], keywords: { k: 1 } } } }),
      'GET /sessions/s1/artifacts/summary_quick': () => ({ result: { json: { bottomLine: { b: 1 }, tldr: 'x', highlights: [{ text: 5 }] }, markdown: ['m'], topicSummary: 'トピック' } }),
    }, /トピック|やること/],
    ['turns', SESSION, {
      'GET /sessions/s1/turns': () => ({ turns: [{ startMs: 0, text: '発言', speakerLabel: { s: 1 }, endMs: '9' }, { startMs: 'x', text: 1 }, 'x'] }),
      'GET /sessions/s1/artifacts/playlist': () => ({ status: 'ready', items: [{ startSec: 1, title: { t: 1 }, summary: 5, label: [] }] }),
    }, '週次定例'],
  ])('%s', async (_name, session, routes, text) => {
    useSummaryConsentStore.getState().grantConsent(String(session.id));
    detailShell(session, routes);
    await drawsWithout(<SessionDetailContainer sessionId={String(session.id)} />, text);
  });
});

describe('to-dos of odd shape', () => {
  it('draws them', async () => {
    installFakeShell({
      'GET /todos': () => ({ todos: [{ id: 't1', title: { t: 1 }, status: ['done'], due_date: 20250301, priority: { p: 1 }, source: 'session' }, { id: 't2', title: '読める', source: { session_id: 5, session_title: { t: 1 } } }] }),
      'GET /todos/stats': () => ({ openCount: '1', doneCount: { n: 1 } }),
      'GET /todos/candidates': () => ({ candidates: [{ id: 'c1', title: ['x'], session_id: 's1', session_title: { t: 1 } }] }),
    });
    await drawsWithout(<TodoPage />, '読める');
  });
});

describe('chat stream events of odd shape', () => {
  it('draws the answer', async () => {
    const shell = installFakeShell({ 'GET /sessions': () => ({ items: [ODD_SESSION] }) });
    shell.handle('api_stream_post', async () => {
      for (const e of [
        { type: 'meta', used_sessions: [{ session_id: 'u1', title: { t: 1 } }, { session_id: 5 }], used_search: 'yes' },
        { type: 'token', text: { t: 1 } },
        { type: 'done', full_text: '回答です', conversation_state: { active_session_id: { id: 1 }, active_session_title: ['t'] }, conversation_summary_next: 5 },
      ]) shell.fire('chat-stream', e);
      return null;
    });
    const { user } = renderUi(<Catch><AiChatPage /></Catch>);
    await user.type(screen.getByRole('textbox', { name: '質問' }), '質問{Enter}');
    await waitFor(() => expect(screen.getAllByText(/回答です/).length).toBeGreaterThan(0));
    expect(caught).toEqual([]);
  });
});

describe('status documents of odd shape', () => {
  it.each<[string, unknown]>([
    ['affected as a text', { mode: 'maintenance', title: 'メンテナンス', affected: 'summary', cta: { label: 1, url: 'x' } }],
    ['fields of the wrong type', { mode: 'maintenance', title: { t: 1 }, message: ['m'], etaMinutes: '30', endsAt: 5, affected: [1, 'summary', {}] }],
  ])('the public document with %s', async (_name, doc) => {
    installFakeShell({ 'GET /system/status': () => Promise.reject('Network error: down') });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(doc), { status: 200 })));
    await useSystemStatusStore.getState().fetchStatus();
    await drawsWithout(<><ServiceBanner /><MaintenanceScreen /></>, /メンテナンス/);
  });
});

void useUIStore;
