import { describe, expect, it } from 'vitest';
import {
  batchDeleteSessions, createSession, getUsageSummary, isDefaultSessionTitle, listFolderSessions, listOf, searchSessions, updateSession,
} from '../../src/api/operations';
import { normalizeSessionPage } from '../../src/api/normalize/session';
import { normalizeUsageTimeline } from '../../src/api/normalize/usage';
import { apiCalls, installFakeShell } from './harness';

describe('reply shapes', () => {
  it('a results page with has_more 1 and next_cursor', () => {
    expect(normalizeSessionPage({ results: [{ id: 'a' }], has_more: 1, next_cursor: 'c2' })).toEqual({ items: [{ id: 'a' }], hasMore: true, nextCursor: 'c2' });
  });

  it('sorts two or more items newest first, unreadable dates last', () => {
    const page = normalizeSessionPage([
      { id: 'old', createdAt: '2025-01-01T00:00:00Z' },
      { id: 'none' },
      { id: 'new', created_at: '2025-03-01T00:00:00Z' },
    ]);
    expect(page.items.map((s) => s.id)).toEqual(['new', 'old', 'none']);
    expect(page.hasMore).toBe(false);
  });

  it('an unknown object gives an empty page', () => {
    expect(normalizeSessionPage({ weird: 1 })).toEqual({ items: [], hasMore: false });
    expect(normalizeSessionPage('x')).toEqual({ items: [], hasMore: false });
  });

  it('the list rule', () => {
    expect(listOf([1])).toEqual([1]);
    expect(listOf({ folders: [1], items: [2] }, 'folders')).toEqual([1]);
    expect(listOf({ results: [3] }, 'folders')).toEqual([3]);
    expect(listOf({ folders: 'no' }, 'folders')).toEqual([]);
    expect(listOf(null)).toEqual([]);
  });

  it('the usage timeline drops non-objects and empty dates', () => {
    expect(normalizeUsageTimeline({ timeline: [{ date: 'd1', session_count: 2 }, 3, { date: '' }, { date: 'd2', recordingSec: 9 }] })).toEqual([
      { date: 'd1', sessionCount: 2, recordingSec: 0 },
      { date: 'd2', sessionCount: 0, recordingSec: 9 },
    ]);
    expect(normalizeUsageTimeline({ nope: true })).toEqual([]);
  });
});

describe('operations over the proxy', () => {
  it('usage summary from camel or snake keys, else 0', async () => {
    installFakeShell({ 'GET /usage/me/summary': () => ({ sessionCount: 2, total_recording_sec: 30 }) });
    expect(await getUsageSummary()).toEqual({
      sessionCount: 2, totalRecordingSec: 30, totalRecordingCloudSec: 0, totalRecordingOnDeviceSec: 0, summaryInvocations: 0, quizInvocations: 0,
    });
  });

  it('batch delete falls back to one-by-one deletes and counts failures', async () => {
    const fake = installFakeShell({
      'POST /sessions:batch-delete': () => { throw '404: not found'; },
      'DELETE /sessions/a': () => null,
      'DELETE /sessions/b': () => { throw '500: boom'; },
      'DELETE /sessions/c': () => null,
    });
    await expect(batchDeleteSessions(['a', 'b', 'c'])).rejects.toThrow('一部の削除に失敗しました (1/3)');
    expect(apiCalls(fake)).toEqual(['POST /sessions:batch-delete', 'DELETE /sessions/a', 'DELETE /sessions/b', 'DELETE /sessions/c']);
    expect(fake.calls[0].args.body).toEqual({ ids: ['a', 'b', 'c'], session_ids: ['a', 'b', 'c'] });
  });

  it('search falls back to the legacy route on 405 and filters by folder', async () => {
    const fake = installFakeShell({
      'GET /search/sessions': () => { throw '405: method'; },
      'GET /sessions/search': () => [{ id: 'a', folder_id: 'f1' }, { id: 'b', folderId: 'f2' }],
    });
    expect(await searchSessions('x y', 'f1')).toEqual({ items: [{ id: 'a', folder_id: 'f1' }], hasMore: false });
    expect(apiCalls(fake)).toEqual(['GET /search/sessions?q=x+y&folder_id=f1', 'GET /sessions/search?q=x+y&folder_id=f1']);
  });

  it('folder sessions take their id from id, sessionId or session_id', async () => {
    installFakeShell({ 'GET /folders/f%2F1/sessions': () => ({ sessions: [{ sessionId: 's1' }, { session_id: 's2' }, { title: 'none' }] }) });
    expect((await listFolderSessions('f/1')).map((s) => s.id)).toEqual(['s1', 's2']);
  });

  it('createSession and updateSession bodies', async () => {
    const fake = installFakeShell({ 'POST /sessions': () => ({ id: 'n' }), 'PATCH /sessions/n': () => ({ id: 'n' }) });
    await createSession('t', 'client-1', 'lecture', undefined, { folderId: null });
    await updateSession('n', { title: 'New' });
    await updateSession('n', { notes: 'x' });
    expect(fake.calls.map((c) => c.args.body)).toEqual([
      { title: 't', clientSessionId: 'client-1', mode: 'lecture' },
      { title: 'New', titleEditedByUser: true, titleSource: 'user' },
      { notes: 'x' },
    ]);
  });
});

describe('isDefaultSessionTitle', () => {
  it.each([
    ['', true], ['  新しいセッション ', true], ['Untitled Session', true],
    ['会議 5/3 09:07', true], ['翻訳 (多言語) 12/31 23:59', true], ['2025-05-03T09:07 meeting', true], ['2025-05-03 09:07', true],
    ['Untitled', true], ['録音 4/2 10:00', true], ['面接 候補者A 4/2  10:00', true], ['講義 12/1 9:05', false],
    ['会議 定例', false], ['週次定例 5/3 09:07', false], ['会議\n5/3 09:07', false], ['2025-05-03', false], ['2025-05-03T9:07', false],
  ])('%j → %s', (t, r) => expect(isDefaultSessionTitle(t)).toBe(r));
});
