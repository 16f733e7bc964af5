// Sessions and folders as the page reads them: every field the page knows has its type
// or is absent; fields the page does not know are kept as they came.
import type { DerivedArtifact, FolderRecord, SessionOrganization, SessionPage, SessionRecord } from '../records';
import {
  COUNT, SESSION_SECONDS, arrayOf, isObj, nullableIn, nullableText, objOf, optBool, optIn, optText, present, textsOf, type Obj,
} from './fields';

function derivedArtifact(v: unknown): DerivedArtifact | undefined {
  if (!isObj(v)) return undefined;
  return present({ status: optText(v.status), markdownCache: optText(v.markdownCache), error: nullableText(v.error) });
}

const optObj = <T>(v: unknown, read: (o: Obj) => T): T | undefined => (isObj(v) ? read(v) : undefined);

/** A session record, or null when it has no id (`fallbackId` stands in for a missing one). */
export function normalizeSessionRecord(raw: unknown, fallbackId?: string): SessionRecord | null {
  if (!isObj(raw)) return null;
  const id = typeof raw.id === 'string' && raw.id !== '' ? raw.id : fallbackId;
  if (id === undefined) return null;
  return present<SessionRecord>({
    ...raw,
    id,
    title: nullableText(raw.title),
    mode: nullableText(raw.mode),
    status: nullableText(raw.status),
    createdAt: optText(raw.createdAt),
    created_at: optText(raw.created_at),
    updatedAt: optText(raw.updatedAt),
    startedAt: nullableText(raw.startedAt),
    endedAt: nullableText(raw.endedAt),
    durationSec: nullableIn(raw.durationSec, SESSION_SECONDS),
    duration_sec: optIn(raw.duration_sec, SESSION_SECONDS),
    folderId: nullableText(raw.folderId),
    folder_id: nullableText(raw.folder_id),
    folderName: nullableText(raw.folderName),
    tags: raw.tags === undefined ? undefined : textsOf(raw.tags),
    notes: nullableText(raw.notes),
    isOwner: optBool(raw.isOwner),
    canManage: optBool(raw.canManage),
    ownerUserId: nullableText(raw.ownerUserId),
    suggestedTitle: nullableText(raw.suggestedTitle),
    titleEditedByUser: optBool(raw.titleEditedByUser),
    titleSource: optText(raw.titleSource),
    transcriptText: optText(raw.transcriptText),
    summary: optText(raw.summary),
    topicSummary: optText(raw.topicSummary),
    topic_summary: optText(raw.topic_summary),
    session: optObj(raw.session, (s) => present({ mode: optText(s.mode), status: optText(s.status) })),
    media: optObj(raw.media, (m) =>
      present({ audio: optObj(m.audio, (a) => present({ status: optText(a.status), durationSec: optIn(a.durationSec, SESSION_SECONDS) })) }),
    ),
    transcript: optObj(raw.transcript, (t) => present({ text: optText(t.text), textLength: optIn(t.textLength, COUNT), chunkCount: optIn(t.chunkCount, COUNT) })),
    derived: optObj(raw.derived, (d) =>
      present({ summary: derivedArtifact(d.summary), playlist: derivedArtifact(d.playlist), quiz: derivedArtifact(d.quiz) }),
    ),
  });
}

/** The session records of a list; entries that are not records with an id are left out. */
export const sessionRecordsOf = (list: unknown): SessionRecord[] =>
  arrayOf(list).map((s) => normalizeSessionRecord(s)).filter((s): s is SessionRecord => s !== null);

const createdAtOf = (s: SessionRecord): number => {
  const t = new Date(s.createdAt ?? s.created_at ?? NaN).getTime();
  return Number.isNaN(t) ? -Infinity : t;
};

/**
 * One page of GET /sessions whatever form the reply had: an array; {items}; {results,
 * has_more, next_cursor}; {sessions}; anything else an empty page. Two or more items
 * newest first, an unreadable date counting as the oldest.
 */
export function normalizeSessionPage(reply: unknown): SessionPage {
  let page: SessionPage;
  const o = objOf(reply);
  if (Array.isArray(reply)) page = { items: sessionRecordsOf(reply), hasMore: false };
  else if (!isObj(reply)) page = { items: [], hasMore: false };
  else if (Array.isArray(o.items)) {
    page = present({ items: sessionRecordsOf(o.items), hasMore: o.hasMore === true, nextCursor: nullableText(o.nextCursor) });
  } else if (Array.isArray(o.results)) {
    page = present({
      items: sessionRecordsOf(o.results),
      hasMore: Boolean(o.hasMore ?? o.has_more),
      nextCursor: nullableText(o.nextCursor ?? o.next_cursor),
    });
  } else if (Array.isArray(o.sessions)) page = { items: sessionRecordsOf(o.sessions), hasMore: false };
  else {
    console.warn('[getSessions] unexpected response shape:', Object.keys(o).join(', '));
    page = { items: [], hasMore: false };
  }
  if (page.items.length >= 2) page.items = [...page.items].sort((a, b) => createdAtOf(b) - createdAtOf(a));
  return page;
}

/** A folder, or null without an id. */
export function normalizeFolder(raw: unknown): FolderRecord | null {
  if (!isObj(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  return present({ ...raw, id: raw.id, name: optText(raw.name), createdAt: optText(raw.createdAt), updatedAt: optText(raw.updatedAt) });
}

export function normalizeOrganization(reply: unknown): SessionOrganization {
  const o = objOf(reply);
  return { folderId: nullableText(o.folderId) ?? null, folderName: nullableText(o.folderName) ?? null };
}
