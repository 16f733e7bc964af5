// The derived artifacts of a session (GET /sessions/{id}/artifacts/<kind>): the earlier
// summary, the quick digest, the playlist and the quiz share one record; the v2 summary
// has its own, down to each item.
import type { ArtifactRecord, SummaryEvidence, SummaryItem, SummaryV2, SummaryV2Record } from '../records';
import { COUNT, FRACTION, SESSION_MS, isObj, nullableText, optBool, optIn, optText, present, textsOf, type Obj } from './fields';

const optList = (v: unknown): unknown[] | undefined => (Array.isArray(v) ? v : undefined);

/** An artifact record; `result.json` stays as it came (an object or JSON text), its readers check it. */
export function normalizeArtifact(reply: unknown): ArtifactRecord {
  if (!isObj(reply)) return {};
  const r = reply.result;
  return present({
    status: optText(reply.status),
    result: isObj(r)
      ? present({ markdown: optText(r.markdown), json: r.json, items: optList(r.items), topicSummary: optText(r.topicSummary) })
      : undefined,
    markdown: optText(reply.markdown),
    items: optList(reply.items),
    errorReason: nullableText(reply.errorReason),
    error: nullableText(reply.error),
  });
}

function evidence(v: Obj): SummaryEvidence {
  return present({ text: optText(v.text), startMs: optIn(v.startMs, SESSION_MS), endMs: optIn(v.endMs, SESSION_MS), segmentIds: Array.isArray(v.segmentIds) ? textsOf(v.segmentIds) : undefined });
}

/** A v2 summary item, or null without an id. */
export function normalizeSummaryItem(v: unknown): SummaryItem | null {
  if (!isObj(v) || typeof v.id !== 'string' || v.id === '') return null;
  return present({
    id: v.id,
    category: optText(v.category),
    text: optText(v.text),
    shortText: optText(v.shortText),
    anchorMs: optIn(v.anchorMs, SESSION_MS),
    orderIndex: optIn(v.orderIndex, COUNT),
    evidence: Array.isArray(v.evidence) ? v.evidence.filter(isObj).map(evidence) : undefined,
    support: optText(v.support),
    confidence: optIn(v.confidence, FRACTION),
    owner: nullableText(v.owner),
    dueDate: nullableText(v.dueDate),
    status: optText(v.status),
    hidden: optBool(v.hidden),
  });
}

const summaryItemsOf = (v: unknown[]) => v.map(normalizeSummaryItem).filter((i): i is SummaryItem => i !== null);

function summaryV2(v: Obj): SummaryV2 {
  const q = v.quality;
  return present({
    items: Array.isArray(v.items) ? summaryItemsOf(v.items) : undefined,
    markdown: optText(v.markdown),
    headline: optText(v.headline),
    overview: optText(v.overview),
    suggestedTitle: optText(v.suggestedTitle),
    keywords: optList(v.keywords),
    participants: optList(v.participants),
    meetingType: optText(v.meetingType),
    meetingPurpose: optText(v.meetingPurpose),
    quality: isObj(q)
      ? present({
          avgConfidence: optIn(q.avgConfidence, FRACTION),
          fullCount: optIn(q.fullCount, COUNT),
          partialCount: optIn(q.partialCount, COUNT),
          unsupportedCount: optIn(q.unsupportedCount, COUNT),
          filteredCount: optIn(q.filteredCount, COUNT),
          level: optText(q.level),
        })
      : undefined,
    lectureAddendum: v.lectureAddendum,
    renderedMarkdown: optText(v.renderedMarkdown),
  });
}

/** GET /sessions/{id}/artifacts/summary_v2. */
export function normalizeSummaryV2Record(reply: unknown): SummaryV2Record {
  if (!isObj(reply)) return {};
  return present({
    status: optText(reply.status),
    summary: isObj(reply.summary) ? summaryV2(reply.summary) : undefined,
    errorReason: nullableText(reply.errorReason),
  });
}

