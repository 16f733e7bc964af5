// The record normalisers over generated input: whatever a field holds, each known field
// of the result has its type or is absent, and no normaliser throws.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { normalizeFolder, normalizeOrganization, normalizeSessionPage, normalizeSessionRecord } from '../../../src/api/normalize/session';
import { normalizeArtifact, normalizeSummaryItem, normalizeSummaryV2Record } from '../../../src/api/normalize/artifact';
import { normalizeTurns } from '../../../src/api/normalize/turns';
import { normalizeTodo, normalizeTodoCandidate, normalizeTodoStats } from '../../../src/api/normalize/todo';
import { normalizeChatEvent } from '../../../src/api/normalize/chat';
import { normalizeServiceStatus } from '../../../src/api/normalize/status';
import { normalizeQuizAnalytics, normalizeUsageSummary, normalizeUsageTimeline } from '../../../src/api/normalize/usage';
import { isProxyWrapper } from '../../../src/api/normalize/reply';

// What a field may hold after normalisation ('?' also allows it to be absent).
type Kind = 'text' | 'text|null' | 'num' | 'num|null' | 'bool' | 'texts' | 'list' | 'any';
const KIND_OK: Record<Kind, (v: unknown) => boolean> = {
  text: (v) => typeof v === 'string',
  'text|null': (v) => typeof v === 'string' || v === null,
  num: (v) => typeof v === 'number' && Number.isFinite(v),
  'num|null': (v) => v === null || (typeof v === 'number' && Number.isFinite(v)),
  bool: (v) => typeof v === 'boolean',
  texts: (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
  list: Array.isArray,
  any: () => true,
};
type Spec = Record<string, Kind | `${Kind}?` | { [k: string]: Kind | `${Kind}?` }>;

function conforms(value: unknown, spec: Spec, where = ''): void {
  expect(value !== null && typeof value === 'object', `${where} is an object`).toBe(true);
  const o = value as Record<string, unknown>;
  for (const [key, kind] of Object.entries(spec)) {
    const v = o[key];
    if (typeof kind === 'object') {
      if (v !== undefined && v !== null) conforms(v, kind, `${where}.${key}`);
      continue;
    }
    const optional = kind.endsWith('?');
    if (optional && v === undefined) continue;
    expect(KIND_OK[kind.replace('?', '') as Kind](v), `${where}.${key} = ${JSON.stringify(v)}`).toBe(true);
  }
}

/** An object with the given keys, each holding anything (JSON-like or not), some keys missing. */
const oddRecord = (keys: string[], extra: Record<string, fc.Arbitrary<unknown>> = {}) =>
  fc.record(Object.fromEntries([...keys.map((k) => [k, fc.anything()]), ...Object.entries(extra)]), { requiredKeys: [] });
/** Like oddRecord, or anything at all in place of the record. */
const oddInput = (keys: string[], extra?: Record<string, fc.Arbitrary<unknown>>) => fc.oneof(oddRecord(keys, extra), fc.anything());

const SESSION: Spec = {
  id: 'text', title: 'text|null?', mode: 'text|null?', status: 'text|null?', createdAt: 'text?', created_at: 'text?', updatedAt: 'text?',
  startedAt: 'text|null?', endedAt: 'text|null?', durationSec: 'num|null?', duration_sec: 'num?', folderId: 'text|null?',
  folder_id: 'text|null?', folderName: 'text|null?', tags: 'texts?', notes: 'text|null?', isOwner: 'bool?', canManage: 'bool?',
  ownerUserId: 'text|null?', suggestedTitle: 'text|null?', titleEditedByUser: 'bool?', titleSource: 'text?', transcriptText: 'text?',
  summary: 'text?', topicSummary: 'text?', topic_summary: 'text?',
  session: { mode: 'text?', status: 'text?' },
  transcript: { text: 'text?', textLength: 'num?', chunkCount: 'num?' },
};
const SESSION_KEYS = [...Object.keys(SESSION), 'media', 'derived'];
const DERIVED: Spec = { status: 'text?', markdownCache: 'text?', error: 'text|null?' };
const SUMMARY_ITEM: Spec = {
  id: 'text', category: 'text?', text: 'text?', shortText: 'text?', anchorMs: 'num?', orderIndex: 'num?', evidence: 'list?',
  support: 'text?', confidence: 'num?', owner: 'text|null?', dueDate: 'text|null?', status: 'text?', hidden: 'bool?',
};
const TODO: Spec = { id: 'text', title: 'text', status: 'text?', due_date: 'text|null?', priority: 'text?', source: { session_id: 'text|null', session_title: 'text|null' } };
const STATUS: Spec = { mode: 'text', title: 'text?', message: 'text?', etaMinutes: 'num?', endsAt: 'text?', affected: 'texts?', cta: { label: 'text', url: 'text' } };
const RUNS = { numRuns: 300 };
const id = fc.oneof(fc.string({ minLength: 1 }), fc.anything());

describe('record normalisers over generated input', () => {
  it('sessions, with their nested parts and as pages', () => {
    fc.assert(
      fc.property(oddInput(SESSION_KEYS, { id, media: oddRecord(['audio'], { audio: oddRecord(['status', 'durationSec']) }), derived: oddRecord(['summary', 'playlist', 'quiz']) }), (raw) => {
        const s = normalizeSessionRecord(raw);
        if (s === null) return;
        conforms(s, SESSION, 'session');
        if (s.media?.audio) conforms(s.media.audio, { status: 'text?', durationSec: 'num?' });
        for (const d of Object.values(s.derived ?? {})) conforms(d, DERIVED);
        const page = normalizeSessionPage({ items: [raw, raw] });
        page.items.forEach((item) => conforms(item, SESSION, 'page item'));
      }),
      RUNS,
    );
  });

  it('folders and the organisation of a session', () => {
    fc.assert(
      fc.property(oddInput(['id', 'name', 'createdAt', 'updatedAt', 'folderId', 'folderName']), (raw) => {
        const f = normalizeFolder(raw);
        if (f) conforms(f, { id: 'text', name: 'text?', createdAt: 'text?', updatedAt: 'text?' });
        conforms(normalizeOrganization(raw), { folderId: 'text|null', folderName: 'text|null' });
      }),
      RUNS,
    );
  });

  it('artifacts, v2 summaries and their items', () => {
    const item = oddInput(Object.keys(SUMMARY_ITEM), { id });
    fc.assert(
      fc.property(
        oddInput(['status', 'markdown', 'items', 'errorReason', 'error', 'result'], { result: oddInput(['markdown', 'json', 'items', 'topicSummary']) }),
        oddInput(['status', 'errorReason', 'summary'], {
          summary: oddInput(['markdown', 'headline', 'overview', 'keywords', 'participants', 'quality', 'items'], { items: fc.oneof(fc.array(item), fc.anything()) }),
        }),
        (artifact, v2) => {
          const a = normalizeArtifact(artifact);
          conforms(a, { status: 'text?', markdown: 'text?', items: 'list?', errorReason: 'text|null?', error: 'text|null?', result: { markdown: 'text?', items: 'list?', topicSummary: 'text?' } });
          const r = normalizeSummaryV2Record(v2);
          conforms(r, { status: 'text?', errorReason: 'text|null?', summary: { markdown: 'text?', headline: 'text?', overview: 'text?', keywords: 'list?', participants: 'list?', items: 'list?' } });
          r.summary?.items?.forEach((i) => conforms(i, SUMMARY_ITEM, 'item'));
        },
      ),
      RUNS,
    );
    expect(normalizeSummaryItem({ id: 'i', owner: { name: '佐藤' }, text: '送る' })).toEqual({ id: 'i', text: '送る' });
  });

  it('turns', () => {
    fc.assert(
      fc.property(fc.array(oddInput(['startMs', 'endMs', 'text', 'speakerLabel', 'stableKey', 'id'])), (list) => {
        for (const t of normalizeTurns(list)) conforms(t, { key: 'text', speakerLabel: 'text|null', startMs: 'num', endMs: 'num|null', text: 'text' });
      }),
      RUNS,
    );
  });

  it('to-dos, candidates and the counters', () => {
    fc.assert(
      fc.property(oddInput(['title', 'status', 'due_date', 'priority', 'session_id', 'session_title', 'openCount', 'doneCount'], { id, source: oddInput(['session_id', 'session_title']) }), (raw) => {
        const t = normalizeTodo(raw);
        if (t) conforms(t, TODO, 'todo');
        const c = normalizeTodoCandidate(raw);
        if (c) conforms(c, { id: 'text', title: 'text', session_id: 'text|null', session_title: 'text|null' });
        conforms(normalizeTodoStats(raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}), { openCount: 'num', doneCount: 'num', overdueCount: 'num', candidateCount: 'num' });
      }),
      RUNS,
    );
  });

  it('chat stream events', () => {
    const type = fc.constantFrom('meta', 'token', 'done', 'error', 'other');
    fc.assert(
      fc.property(oddInput(['used_sessions', 'used_search', 'text', 'full_text', 'conversation_state', 'conversation_summary_next', 'message'], { type }), (raw) => {
        const e = normalizeChatEvent(raw);
        if (e === null) return;
        if (e.type === 'meta') e.usedSessions.forEach((u) => conforms(u, { session_id: 'text', title: 'text?' }));
        if (e.type === 'token') expect(typeof e.text).toBe('string');
        if (e.type === 'done') conforms(e, { fullText: 'text', conversationSummaryNext: 'text?' });
      }),
      RUNS,
    );
  });

  it('status documents, usage and insights', () => {
    fc.assert(
      fc.property(oddInput(['mode', 'title', 'message', 'etaMinutes', 'endsAt', 'affected', 'cta', 'maintenance', 'sessionCount', 'attempts', 'avgAccuracy', 'timeline']), (raw) => {
        conforms(normalizeServiceStatus(raw), STATUS, 'status');
        for (const v of Object.values(normalizeUsageSummary(raw))) expect(Number.isFinite(v)).toBe(true);
        for (const v of Object.values(normalizeQuizAnalytics(raw))) expect(Number.isFinite(v)).toBe(true);
        for (const e of normalizeUsageTimeline(raw)) conforms(e, { date: 'text', sessionCount: 'num', recordingSec: 'num' });
      }),
      RUNS,
    );
  });
});

describe('a body that was not JSON', () => {
  it.each([
    [{ status: 'ok', raw: '<html>502</html>' }, true],
    [{ status: 'ok', raw: '' }, true],
    // A GET's wrapper always carries raw: a bare {"status":"ok"} is the backend's own record.
    [{ status: 'ok' }, false],
    [{ status: 'ok', raw: 5 }, false],
    [{ status: 'ok', raw: 'x', id: 's1' }, false],
    [{ status: 'finalized' }, false],
    [[], false],
  ])('%j is the proxy wrapper: %s', (reply, wrapper) => {
    expect(isProxyWrapper(reply)).toBe(wrapper);
  });
});
