// Generated backend records drawn by the screens that show them: whatever a field holds,
// the screen draws without a render failure (the boundary around it stays quiet).
import fc from 'fast-check';
import { cleanup } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { HomePage } from '../../../src/features/home/HomePage';
import { CalendarScreen } from '../../../src/features/calendar/CalendarScreen';
import { SessionListPage } from '../../../src/features/library/SessionListPage';
import { TodoPage } from '../../../src/features/todo/TodoPage';
import { SessionDetailContainer } from '../../../src/features/session/SessionDetailContainer';
import { MaintenanceScreen, ServiceBanner } from '../../../src/features/service-status/ServiceStatusViews';
import { useSummaryConsentStore } from '../../../src/features/session/stores/summaryPrefs';
import { useSystemStatusStore } from '../../../src/stores/systemStatusStore';
import { useSessionStore } from '../../../src/stores/sessionStore';
import { ErrorBoundary } from '../../../src/ui';
import { fixClock, flush, installFakeShell, renderUi, type ApiHandler } from '../harness';
import { resetStores, SENSE_VOICE } from '../recording/fixture';
import { detailShell, resetDetailStores } from '../session/backend';

const NOW = new Date(2025, 3, 10, 12).getTime();

/** An object with the given keys (some missing), each holding the key's own value or anything at all. */
const odd = (keys: string[], own: Record<string, fc.Arbitrary<unknown>> = {}) =>
  fc.record(Object.fromEntries(keys.map((k) => [k, own[k] ? fc.oneof(own[k], fc.anything()) : fc.anything()])), { requiredKeys: [] });
const many = (item: fc.Arbitrary<unknown>) => fc.oneof({ weight: 4, arbitrary: fc.array(item, { maxLength: 4 }) }, { weight: 1, arbitrary: fc.anything() });
const created = fc.integer({ min: NOW - 40 * 86_400_000, max: NOW }).map((t) => new Date(t).toISOString());
const SESSION_OWN = { id: fc.constantFrom('s1', 's2', 's3'), createdAt: created, title: fc.string(), tags: fc.array(fc.string()) };
const SESSION_KEYS = ['id', 'title', 'mode', 'status', 'createdAt', 'updatedAt', 'startedAt', 'endedAt', 'durationSec', 'folderId', 'folderName', 'tags', 'notes',
  'isOwner', 'canManage', 'ownerUserId', 'suggestedTitle', 'titleEditedByUser', 'transcriptText', 'summary', 'topicSummary', 'media', 'derived', 'transcript'];
const session = odd(SESSION_KEYS, SESSION_OWN);
const page = fc.oneof(odd(['items', 'hasMore', 'nextCursor'], { items: many(session) }), fc.anything());

/** Draws `ui` inside a boundary with the backend `routes`, lets every read settle; no render may have failed. */
async function drawsQuietly(ui: ReactNode, routes: Record<string, ApiHandler>, shell = installFakeShell(routes)) {
  shell.handle('check_all_translation_models', () => [SENSE_VOICE]);
  const failures = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  renderUi(<ErrorBoundary what="テスト">{ui}</ErrorBoundary>);
  for (let i = 0; i < 6; i++) await flush();
  const boundary = failures.mock.calls.filter((c) => String(c[0]).startsWith('[ErrorBoundary]'));
  cleanup();
  expect(boundary.map((c) => String(c[1]))).toEqual([]);
}

beforeEach(() => {
  fixClock(NOW);
  for (const m of ['info', 'warn', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  // The library's list draws the rows that fit in its height.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(84);
});

const fresh = () => {
  resetStores();
  resetDetailStores();
  useSessionStore.setState({ lastDeletedAt: 0, sessions: [], error: null, isLoading: false });
  useSystemStatusStore.setState({ status: null, dismissedNotice: null });
};
const RUNS = { numRuns: 15 };

describe('generated records drawn', () => {
  it.each<[string, () => ReactNode]>([
    ['home', () => <HomePage />],
    ['calendar', () => <CalendarScreen />],
    ['library', () => <SessionListPage />],
  ])('sessions on %s', async (_name, ui) => {
    const folders = odd(['folders'], { folders: many(odd(['id', 'name', 'createdAt', 'updatedAt'], { id: fc.constantFrom('f1', 'f2'), name: fc.string() })) });
    const org = odd(['folderId', 'folderName'], { folderId: fc.constantFrom('f1', 'f2'), folderName: fc.string() });
    await fc.assert(
      fc.asyncProperty(page, folders, org, async (p, f, o) => {
        fresh();
        await drawsQuietly(ui(), { 'GET /sessions': () => p, 'GET /folders': () => f, 'GET /sessions/s1/organization': () => o, 'GET /sessions/s2/organization': () => o });
      }),
      RUNS,
    );
  });

  it('a session with its summaries, turns and quiz in the detail pane', async () => {
    const item = odd(['id', 'category', 'text', 'shortText', 'anchorMs', 'orderIndex', 'evidence', 'support', 'confidence', 'owner', 'dueDate', 'status', 'hidden'],
      { id: fc.string({ minLength: 1 }), category: fc.constantFrom('decision', 'todo', 'fact', 'concern'), text: fc.string() });
    const v2 = odd(['status', 'summary'], { status: fc.constant('ready'), summary: odd(['markdown', 'headline', 'overview', 'keywords', 'participants', 'quality', 'items'], { items: many(item) }) });
    const earlier = odd(['status', 'result'], { status: fc.constant('ready'), result: odd(['markdown', 'json'], { json: odd(['overview', 'decisions', 'todos', 'sections', 'keywords', 'highlights']) }) });
    const turns = odd(['turns'], { turns: many(odd(['id', 'startMs', 'endMs', 'text', 'speakerLabel', 'stableKey'], { text: fc.string(), startMs: fc.nat() })) });
    const quiz = odd(['status', 'result'], { status: fc.constant('ready'), result: odd(['markdown', 'json'], { json: odd(['questions'], { questions: many(odd(['question', 'choices', 'answer', 'explanation'])) }) }) });
    await fc.assert(
      fc.asyncProperty(session, v2, earlier, turns, quiz, async (s, a, b, t, q) => {
        fresh();
        const record = { ...(s as object), id: 's1' };
        useSummaryConsentStore.getState().grantConsent('s1');
        const routes = {
          'GET /sessions/s1/artifacts/summary_v2': () => a, 'GET /sessions/s1/artifacts/summary': () => b, 'GET /sessions/s1/turns': () => t,
          'GET /sessions/s1/artifacts/quiz': () => q,
        };
        await drawsQuietly(<SessionDetailContainer sessionId="s1" />, {}, detailShell(record, routes));
      }),
      RUNS,
    );
  });

  it('to-dos, candidates and the counters', async () => {
    const todo = odd(['id', 'title', 'status', 'due_date', 'priority', 'source'], { id: fc.string({ minLength: 1 }), title: fc.string(), source: odd(['session_id', 'session_title']) });
    const candidate = odd(['id', 'title', 'session_id', 'session_title'], { id: fc.string({ minLength: 1 }), title: fc.string() });
    await fc.assert(
      fc.asyncProperty(odd(['todos', 'has_more', 'total'], { todos: many(todo) }), odd(['candidates'], { candidates: many(candidate) }), odd(['openCount', 'doneCount', 'overdueCount', 'candidateCount']), async (todos, candidates, stats) => {
        fresh();
        await drawsQuietly(<TodoPage />, { 'GET /todos': () => todos, 'GET /todos/candidates': () => candidates, 'GET /todos/stats': () => stats });
      }),
      RUNS,
    );
  });

  it('status documents in the banner and the maintenance screen', async () => {
    const doc = odd(['mode', 'title', 'message', 'etaMinutes', 'endsAt', 'affected', 'cta'], {
      mode: fc.constantFrom('normal', 'notice', 'degraded', 'maintenance', 'force_update', 'other'), cta: odd(['label', 'url']),
    });
    await fc.assert(
      fc.asyncProperty(doc, async (d) => {
        fresh();
        const shell = installFakeShell({ 'GET /system/status': () => d });
        await useSystemStatusStore.getState().fetchStatus();
        await drawsQuietly(<><ServiceBanner /><MaintenanceScreen /></>, {}, shell);
      }),
      RUNS,
    );
  });
});
