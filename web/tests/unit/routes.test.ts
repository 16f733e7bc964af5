import { describe, expect, it } from 'vitest';
import { apiRoutes } from '../../src/api/routes';

describe('apiRoutes', () => {
  it.each([
    ['abc', '/sessions/abc'],
    ['a/b', '/sessions/a%2Fb'],
    ['../x', '/sessions/..%2Fx'],
    ['id:finalize', '/sessions/id%3Afinalize'],
    ['q?x=1#h', '/sessions/q%3Fx%3D1%23h'],
    ['会議 1', '/sessions/%E4%BC%9A%E8%AD%B0%201'],
  ])('puts id %j into one path segment', (id, path) => {
    expect(apiRoutes.sessions.byId(id)).toBe(path);
  });

  it('keeps the action suffix after an encoded id', () => {
    expect(apiRoutes.sessions.finalize('a/b')).toBe('/sessions/a%2Fb:finalize');
    expect(apiRoutes.transcript.appendChunks('x')).toBe('/sessions/x/transcript_chunks:append');
    expect(apiRoutes.turns.batchUpsert('x')).toBe('/sessions/x/turns:batchUpsert');
    expect(apiRoutes.interview.analyze('7')).toBe('/interview/sessions/7:analyze');
  });

  it('encodes both ids of a two-id route', () => {
    expect(apiRoutes.artifacts.byType('s 1', 'summary/v2')).toBe('/sessions/s%201/artifacts/summary%2Fv2');
    expect(apiRoutes.jobs.byIdForSession('s', 'j?')).toBe('/sessions/s/jobs/j%3F');
    expect(apiRoutes.sharing.updateMember('s', 'u#1')).toBe('/sessions/s/members/u%231');
  });

  it('has the fixed paths of the backend', () => {
    expect(apiRoutes.sessions.batchDelete).toBe('/sessions:batch-delete');
    expect(apiRoutes.users.meUsage).toBe('/usage/me/summary');
    expect(apiRoutes.system.config).toBe('/system/config');
    expect(apiRoutes.presence.heartbeat).toBe('/presence/heartbeat');
  });
});
