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
import { normalizeUser } from '../../../src/api/normalize/user';
import { normalizeUpdateOffer } from '../../../src/bridge';
import { normalizeDesktopConfig } from '../../../src/api/normalize/status';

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
        conforms(normalizeTodoStats(raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}), { openCount: 'num|null', doneCount: 'num|null', overdueCount: 'num|null', candidateCount: 'num|null' });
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

describe('numbers in the range their field can have', () => {
  // A value out of its range is read as absent (or as 0 where the field has no absence).
  const HUGE = 1e308;
  it.each([
    ['a session\'s duration', () => [HUGE, -3, 90_000, 3_725].map((d) => normalizeSessionRecord({ id: 's', durationSec: d })?.durationSec), [undefined, undefined, undefined, 3_725]],
    ['a session\'s transcript counts', () => normalizeSessionRecord({ id: 's', transcript: { textLength: -3, chunkCount: HUGE } })?.transcript, {}],
    ['the TODO counters', () => normalizeTodoStats({ openCount: HUGE, doneCount: -3, overdueCount: 2.5, candidateCount: 4 }), { openCount: null, doneCount: null, overdueCount: null, candidateCount: 4 }],
    ['a summary item\'s confidence and anchor', () => [HUGE, -0.1, 0.5].map((c) => normalizeSummaryItem({ id: 'i', confidence: c, anchorMs: -1 })), [{ id: 'i' }, { id: 'i' }, { id: 'i', confidence: 0.5 }]],
    ['the v2 quality', () => normalizeSummaryV2Record({ summary: { quality: { avgConfidence: 3, fullCount: -1, partialCount: 2 } } }).summary?.quality, { partialCount: 2 }],
    ['a turn\'s start and end', () => normalizeTurns([{ startMs: -5, text: 'a' }, { startMs: 1000, endMs: HUGE, text: 'b' }]).map((t) => [t.startMs, t.endMs]), [[1000, null]]],
    ['the usage summary', () => normalizeUsageSummary({ sessionCount: -3, totalRecordingSec: HUGE, quizInvocations: 2 }), { sessionCount: 0, totalRecordingSec: 0, totalRecordingCloudSec: 0, totalRecordingOnDeviceSec: 0, summaryInvocations: 0, quizInvocations: 2 }],
    ['the quiz analytics', () => normalizeQuizAnalytics({ attempts: HUGE, avgAccuracy: 140, completionRate: 50 }).avgAccuracy, 0],
    ['a day of the timeline', () => normalizeUsageTimeline([{ date: '2025-04-01', sessionCount: -1, recordingSec: HUGE }]), [{ date: '2025-04-01', sessionCount: 0, recordingSec: 0 }]],
    ['the recovery estimate', () => normalizeServiceStatus({ mode: 'notice', etaMinutes: HUGE }).etaMinutes, undefined],
  ] as const)('%s', (_name, read, expected) => expect(read()).toEqual(expected));
});

describe('the signed-in user (/users/me and the native identity)', () => {
  it.each([
    ['an object as the name', { localId: 'u1', displayName: { first: '真央' }, email: 'm@example.test' }, { localId: 'u1', email: 'm@example.test' }],
    ['fields of other types', { accountId: 7, photoUrl: ['x'], hasUsername: 'yes', consentRequired: 1, username: null }, { username: null }],
    ['counters out of range', { sessionCount: 1e308, summaryCount: -3, quizCount: 2, totalRecordingSec: -1 }, { quizCount: 2 }],
    ['a well-formed record', { localId: 'u1', displayName: '真央', hasUsername: true, totalRecordingSec: 5400 }, { localId: 'u1', displayName: '真央', hasUsername: true, totalRecordingSec: 5400 }],
    ['no record', 'not an object', {}],
  ])('%s', (_name, raw, expected) => expect(normalizeUser(raw)).toEqual(expected));
});

describe('the update offer and the desktop configuration', () => {
  it.each([
    ['notes that are not text', { version: '1.4.0', body: { md: '# x' }, date: 5, handle: 7 }, { version: '1.4.0', body: null, date: null, handle: 7 }],
    ['no version', { body: 'notes' }, null],
    ['not an object', 'x', null],
    ['a well-formed offer', { version: '1.4.0', body: '修正', date: '2025-04-01', handle: 1 }, { version: '1.4.0', body: '修正', date: '2025-04-01', handle: 1 }],
  ])('an offer with %s', (_name, raw, expected) => expect(normalizeUpdateOffer(raw)).toEqual(expected));

  it('keeps the configuration members of their types', () => {
    expect(normalizeDesktopConfig({ minDesktopVersion: 14, featureFlags: { a: true, b: 'yes' }, maintenance: { enabled: 'no', allowLimitedMode: true }, extra: 1 }))
      .toEqual({ featureFlags: { a: true }, maintenance: { allowLimitedMode: true } });
    expect(normalizeDesktopConfig({ status: 'ok', raw: '<html>' })).toEqual({});
  });
});
