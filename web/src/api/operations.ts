// Backend operations used by the stores. Each returns the reply's data unless noted.
import { apiClient } from './index';
import { apiRoutes } from './routes';
import { ApiError, apiErrorFromFailure, errorMessage, errorStatus, isArtifactNotMade } from './errors';
import { listen, invoke, type Unlisten } from '../bridge';
import { random } from '../lib/random';
import type {
  ArtifactRecord,
  BootstrapReply,
  FolderRecord,
  SessionOrganization,
  SessionRecord,
  SessionSearchReply,
  SummaryV2Record,
} from './records';
import { isObj, nullableText, type Obj } from './normalize/fields';
import { jsonReply, unreadable } from './normalize/reply';
import { readJson as read } from './read';
import {
  normalizeFolder, normalizeOrganization, normalizeSessionPage, normalizeSessionRecord, sessionRecordsOf,
} from './normalize/session';
import { normalizeArtifact, normalizeSummaryV2Record } from './normalize/artifact';
import { normalizeTurns, type Turn } from './normalize/turns';
import { normalizeChatEvent, type ChatStreamEvent } from './normalize/chat';
import { normalizeQuizAnalytics, normalizeUsageSummary, normalizeUsageTimeline, type UsageSummary } from './normalize/usage';

export type { SessionPage } from './records';
export type { QuizAnalytics, TimelineEntry, UsageSummary } from './normalize/usage';


/** An array reply, else the first named key holding an array, else items, else results, else []. */
export function listOf(reply: unknown, ...keys: string[]): unknown[] {
  if (Array.isArray(reply)) return reply;
  if (!isObj(reply)) return [];
  for (const k of [...keys, 'items', 'results']) if (Array.isArray(reply[k])) return reply[k] as unknown[];
  return [];
}

export async function bootstrapUser() {
  return (await apiClient.post<BootstrapReply>(apiRoutes.users.bootstrap, {})).data;
}

export async function submitConsents(termsVersion: string, privacyVersion: string): Promise<void> {
  await apiClient.post(apiRoutes.users.meConsents, { termsVersion, privacyVersion, platform: 'desktop' });
}

export async function claimUsername(username: string) {
  return (await apiClient.post<{ username?: string }>(apiRoutes.users.claimUsername, { username })).data;
}

export async function getUsageSummary(): Promise<UsageSummary> {
  return normalizeUsageSummary(await read(apiRoutes.analytics.usageSummary));
}

const foldersOf = (list: unknown[]) => list.map(normalizeFolder).filter((f): f is FolderRecord => f !== null);

export async function listFolders(): Promise<FolderRecord[]> {
  return foldersOf(listOf(await read(apiRoutes.folders.list), 'folders'));
}

/** The folder made; null when the reply holds none. */
export async function createFolder(body: { name: string }) {
  return normalizeFolder((await apiClient.post(apiRoutes.folders.create, { name: body.name })).data);
}

export async function updateFolder(id: string, body: { name: string }) {
  return normalizeFolder((await apiClient.patch(apiRoutes.folders.byId(id), { name: body.name })).data);
}

export async function deleteFolder(id: string): Promise<void> {
  await apiClient.delete(apiRoutes.folders.byId(id));
}

export async function listFolderSessions(id: string, limit = 100): Promise<SessionRecord[]> {
  const out: SessionRecord[] = [];
  for (const e of listOf(await read(apiRoutes.folders.sessions(id), { limit }), 'sessions')) {
    if (!isObj(e)) continue;
    const sid = [e.id, e.sessionId, e.session_id].find((v) => typeof v === 'string');
    const record = typeof sid === 'string' ? normalizeSessionRecord({ ...e, id: sid }) : null;
    if (record) out.push(record);
  }
  return out;
}

/** A session record from a reply that should hold one; `id`: the session asked for. */
const sessionOf = (reply: unknown, id?: string): SessionRecord => normalizeSessionRecord(reply, id) ?? unreadable();

export async function createSession(
  title: string,
  clientSessionId?: string,
  mode?: string,
  transcriptionMode?: string,
  options?: { folderId?: string | null },
) {
  const body: Obj = { title, clientSessionId: clientSessionId ?? random.uuid() };
  if (mode !== undefined) body.mode = mode;
  if (transcriptionMode !== undefined) body.transcriptionMode = transcriptionMode;
  if (options && options.folderId !== null && options.folderId !== undefined) body.folderId = options.folderId;
  return sessionOf((await apiClient.post(apiRoutes.sessions.create, body)).data);
}

export async function getSession(id: string) {
  return sessionOf(await read(apiRoutes.sessions.byId(id)), id);
}

export async function getSessions(mode?: string, fromDate?: string, toDate?: string, limit?: number, cursor?: string) {
  const params = { sort: 'created_at', order: 'desc', mode, from_date: fromDate, to_date: toDate, limit, cursor };
  return normalizeSessionPage(await read(apiRoutes.sessions.list, params));
}

export async function updateSession(id: string, patch: Partial<SessionRecord>) {
  const body: Partial<SessionRecord> = { ...patch };
  if (typeof patch.title === 'string' && !('titleEditedByUser' in patch)) {
    body.titleEditedByUser = true;
    body.titleSource = 'user';
  }
  return sessionOf((await apiClient.patch(apiRoutes.sessions.byId(id), body)).data, id);
}

export async function deleteSession(id: string): Promise<void> {
  await apiClient.delete(apiRoutes.sessions.byId(id));
}

/** A batch delete of which some single deletions failed; the others went through. */
export class BatchDeleteError extends Error {
  /** The ids that are still there, and "<id>:<failure>" for each. */
  readonly failedIds: string[];
  readonly failures: string[];
  constructor(failedIds: string[], failures: string[], total: number) {
    super(`一部の削除に失敗しました (${failedIds.length}/${total})`);
    this.name = 'BatchDeleteError';
    this.failedIds = failedIds;
    this.failures = failures;
  }
}

export async function batchDeleteSessions(ids: string[]): Promise<void> {
  try {
    await apiClient.post(apiRoutes.sessions.batchDelete, { ids, session_ids: ids });
    return;
  } catch (e) {
    if (errorStatus(e) !== 404) throw e;
  }
  const failedIds: string[] = [];
  const failures: string[] = [];
  for (const id of ids) {
    try {
      await apiClient.delete(apiRoutes.sessions.byId(id));
    } catch (e) {
      failedIds.push(id);
      failures.push(`${id}:${errorMessage(e) || 'unknown'}`);
    }
  }
  if (failedIds.length > 0) throw new BatchDeleteError(failedIds, failures, ids.length);
}

export async function finalizeSession(id: string, summary: boolean, playlist: boolean, quiz: boolean) {
  const derivedPlan: Obj = {};
  if (summary) derivedPlan.summary = true;
  if (playlist) derivedPlan.playlist = true;
  if (quiz) derivedPlan.quiz = true;
  return (
    await apiClient.post(apiRoutes.sessions.finalize(id), {
      generateSummary: summary,
      generatePlaylist: playlist,
      generateQuiz: quiz,
      derivedPlan,
    })
  ).data;
}

export async function uploadDeviceTranscript(id: string, text: string, source = 'device_sherpa') {
  return (await apiClient.post(apiRoutes.transcript.putFull(id), { transcriptText: text, source, isFinal: true })).data;
}

export async function batchUpsertTurns(id: string, turns: unknown[]) {
  return (await apiClient.post(apiRoutes.turns.batchUpsert(id), { turns })).data;
}

export async function getSessionOrganization(id: string): Promise<SessionOrganization> {
  return normalizeOrganization(await read(apiRoutes.sessions.organization(id)));
}

export async function updateSessionOrganization(id: string, body: { folderId: string | null }) {
  const path = apiRoutes.sessions.organization(id);
  console.info(`[updateSessionOrganization] PUT ${path}`);
  try {
    const r = await apiClient.put(path, { folderId: body.folderId });
    console.info(`[updateSessionOrganization] ${path} → 200`);
    return r.data;
  } catch (e) {
    console.error(`[updateSessionOrganization] ${path} failed (status=${errorStatus(e) ?? 'network'}):`, e);
    throw e;
  }
}

export async function getOrbTheme() {
  return (await apiClient.get(apiRoutes.system.orbTheme)).data;
}

/**
 * Subscribes to `chat-stream` first, then starts the stream; returns the unsubscribe
 * function. A failed start reaches `onEvent` as {type "error", message} and then
 * `onFailed`; `onEnd` hears that the command has answered, the stream being over.
 */
export async function streamChat(
  body: unknown,
  onEvent: (e: ChatStreamEvent) => void,
  onEnd?: () => void,
  onFailed?: () => void,
): Promise<Unlisten> {
  let unlisten: Unlisten = () => undefined;
  try {
    unlisten = await listen('chat-stream', (e) => {
      const event = normalizeChatEvent(e.payload);
      if (event) onEvent(event);
    });
  } catch {
    /* nothing will arrive */
  }
  invoke('api_stream_post', { path: apiRoutes.chat.stream, body }).then(
    () => onEnd?.(),
    (e) => {
      onEvent({ type: 'error', message: String(e) });
      onFailed?.();
    },
  );
  return unlisten;
}

export async function getQuizAnalytics(period?: string) {
  return normalizeQuizAnalytics(await read(apiRoutes.analytics.quiz, { period }));
}

export async function getUsageTimeline(period?: string) {
  return normalizeUsageTimeline(await read(apiRoutes.analytics.usageTimeline, { period }));
}

export async function submitQuizAttempt(sessionId: string, correct: number, total: number): Promise<void> {
  await apiClient.post(apiRoutes.analytics.sessionQuizAttempts(sessionId), {
    quizVersion: 1, total, answered: total, correct, completed: true, durationSec: 0,
  });
}

/** `cursor`: the next page of an earlier search whose reply had one. */
export async function searchSessions(q: string, folderId?: string, cursor?: string): Promise<SessionSearchReply> {
  const params = { q, folder_id: folderId, cursor };
  const shape = (reply: unknown): SessionSearchReply => {
    const page: Obj = Array.isArray(reply) ? { items: reply, hasMore: false } : isObj(reply) ? { ...reply } : { items: [], hasMore: false };
    if (Array.isArray(page.items)) {
      let items = sessionRecordsOf(page.items);
      if (folderId) items = items.filter((s) => (s.folderId ?? s.folder_id ?? null) === folderId);
      page.items = items;
    } else delete page.items;
    if (typeof page.hasMore !== 'boolean') delete page.hasMore;
    page.nextCursor = nullableText(page.nextCursor);
    if (page.nextCursor === undefined) delete page.nextCursor;
    return page as SessionSearchReply;
  };
  const query = new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined) as [string, string][]).toString();
  console.info(`[searchSessions] GET ${apiRoutes.search.sessions}?${query}`);
  let primaryStatus: number | string;
  try {
    return shape(await read(apiRoutes.search.sessions, params));
  } catch (e) {
    const st = errorStatus(e);
    if (st !== 404 && st !== 405) throw e;
    primaryStatus = st;
    console.warn(`[searchSessions] primary endpoint failed (status=${st ?? 'network'}):`, e);
  }
  console.info(`[searchSessions] fallback GET ${apiRoutes.sessions.search}?${query}`);
  try {
    return shape(await read(apiRoutes.sessions.search, params));
  } catch (e) {
    console.error(`[searchSessions] both endpoints failed. primary=${primaryStatus}, legacy=${errorStatus(e) ?? 'network'}`);
    throw e;
  }
}

export async function updateTags(id: string, tags: string[]) {
  return sessionOf((await apiClient.patch(apiRoutes.sessions.tags(id), { tags })).data, id);
}

export async function updateNotes(id: string, notes: string) {
  return sessionOf((await apiClient.patch(apiRoutes.sessions.notes(id), { notes })).data, id);
}

export async function getUserProfile() {
  const d = await read(apiRoutes.users.meProfile);
  const o = isObj(d) ? d : {};
  return { customSummaryPrompt: o.customSummaryPrompt ?? null, customQuizPrompt: o.customQuizPrompt ?? null };
}

export async function updateUserProfile(summaryPrompt: string | null, quizPrompt: string | null): Promise<void> {
  await apiClient.patch(apiRoutes.users.meProfile, { customSummaryPrompt: summaryPrompt, customQuizPrompt: quizPrompt });
}

export async function getChatCandidates(body: unknown) {
  try {
    return (await apiClient.post(apiRoutes.chat.candidates, body)).data;
  } catch {
    return null;
  }
}

export async function getAudioUrl(id: string, purpose = 'playback'): Promise<{ audioUrl: string | null }> {
  return { audioUrl: urlOf(await read(apiRoutes.audio.get(id), { purpose }), 'audioUrl') };
}

export async function prepareAudioUpload(id: string, contentType = 'audio/wav', fileSize?: number) {
  const body: Obj = { contentType, sampleRate: 16000, codec: 'pcm_s16le' };
  if (fileSize !== undefined) body.fileSize = fileSize;
  return (await apiClient.post<{ uploadUrl: string; method: string; headers: Record<string, string>; storagePath: string }>(
    apiRoutes.audio.prepareUpload(id),
    body,
  )).data;
}

export async function commitAudioUpload(id: string, storagePath: string, sizeBytes: number, payloadSha256: string) {
  return (
    await apiClient.post(apiRoutes.audio.commitUpload(id), {
      storagePath,
      sizeBytes,
      contentType: 'audio/wav',
      metadata: { variant: 'linear16', codec: 'pcm_s16le', container: 'wav', sampleRate: 16000, channels: 1, sizeBytes, payloadSha256 },
      expectedSizeBytes: sizeBytes,
      expectedPayloadSha256: payloadSha256,
    })
  ).data;
}

/** Whether a title is one the system made up (so a suggested title may replace it). */
export function isDefaultSessionTitle(title: string | null | undefined): boolean {
  const t = (title ?? '').trim();
  if (t === '' || t === '新しいセッション' || t === 'Untitled' || t === 'Untitled Session') return true;
  if (/^(録音|講義|会議|翻訳|面接)[^\n]*?\d{1,2}\/\d{1,2}[ \t]*\d{2}:\d{2}/.test(t)) return true;
  return /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(t);
}

/**
 * GET through the client; when that fails for any reason, the same path once more
 * straight through `api_get`, whose failure is final.
 */
export async function getWithDirectFallback<T = unknown>(path: string): Promise<T> {
  try {
    return (await apiClient.get<T>(path)).data;
  } catch {
    return (await direct(invoke('api_get', { path, withStatus: true }))).data as T;
  }
}

/** A direct proxy call: its rejection as the client's (a failure with its status). */
const direct = <T>(call: Promise<T>): Promise<T> => call.catch((e: unknown) => Promise.reject(e instanceof ApiError ? e : apiErrorFromFailure(e)));

/** POST through the client, else once more straight through `api_post`. */
export async function postWithDirectFallback<T = unknown>(path: string, body: unknown): Promise<T> {
  try {
    return (await apiClient.post<T>(path, body)).data;
  } catch {
    return (await direct(invoke('api_post', { path, body, withStatus: true }))).data as T;
  }
}

/** The artifact's read, or null for one the backend has not made yet (its 404 "artifact not found"). */
export function ifMade<T>(read: Promise<T>): Promise<T | null> {
  return read.catch((e: unknown) => {
    if (isArtifactNotMade(e)) return null;
    throw e;
  });
}

/** GET /sessions/{id}/artifacts/<kind>, with the direct fallback. */
export async function readArtifact(sessionId: string, kind: string): Promise<ArtifactRecord> {
  const path = apiRoutes.artifacts.byType(sessionId, kind);
  return normalizeArtifact(jsonReply(await getWithDirectFallback(path), path));
}

/** GET /sessions/{id}/artifacts/summary_v2, with the direct fallback. */
export async function readSummaryV2(sessionId: string): Promise<SummaryV2Record> {
  const path = apiRoutes.artifacts.byType(sessionId, 'summary_v2');
  return normalizeSummaryV2Record(jsonReply(await getWithDirectFallback(path), path));
}

export interface TurnQuery {
  source?: string;
  after_ms?: number;
  topic_segment_id?: string;
  limit?: number;
  cursor?: string;
}

export async function getTurns(sessionId: string, options: TurnQuery = {}): Promise<{ turns: Turn[] }> {
  const d = await read(apiRoutes.turns.list(sessionId), { ...options });
  return { turns: normalizeTurns(isObj(d) && Array.isArray(d.turns) ? d.turns : listOf(d)) };
}

const JOB_TYPES = new Set([
  'summary.generate', 'summary_quick.generate', 'summary_v2.generate', 'quiz.generate', 'playlist.generate',
  'highlights.generate', 'transcript.generate', 'transcript.retry', 'tasks.extract', 'export.generate', 'import.youtube',
]);
const SHORT_JOB_TYPES: Record<string, string> = {
  summary: 'summary.generate', summary_quick: 'summary_quick.generate', summary_v2: 'summary_v2.generate',
  quiz: 'quiz.generate', playlist: 'playlist.generate', highlights: 'highlights.generate',
  transcript: 'transcript.generate', tasks: 'tasks.extract', export: 'export.generate',
};

/** The backend's job type for a job type or its short name; anything else is "summary.generate". */
export function jobTypeFor(type: string): string {
  if (JOB_TYPES.has(type)) return type;
  return SHORT_JOB_TYPES[type] ?? 'summary.generate';
}

export interface JobReply {
  jobId: string;
  [k: string]: unknown;
}

/** POST /jobs for a session; a failure is sent once more straight through `api_post`. */
export async function createJob(sessionId: string, type: string): Promise<JobReply> {
  const body = { scope: { type: 'session', session_id: sessionId }, type: jobTypeFor(type) };
  let reply: unknown;
  try {
    reply = (await apiClient.post(apiRoutes.jobs.create, body)).data;
    console.info('[createJob] reply:', JSON.stringify(reply));
  } catch (e) {
    console.warn('[createJob] POST /jobs failed, sending it directly:', e);
    reply = (await invoke('api_post', { path: apiRoutes.jobs.create, body, withStatus: true })).data;
    console.info('[createJob] direct reply:', JSON.stringify(reply));
  }
  const o = isObj(reply) ? reply : {};
  const jobId = [o.jobId, o.id].find((v) => typeof v === 'string' && v !== '') as string | undefined;
  return { ...o, jobId: jobId ?? '' };
}

/** A member leaves a session shared with them: DELETE /sessions/{id}/members/{userId}. */
export async function leaveSession(sessionId: string, userId: string): Promise<void> {
  await apiClient.delete(apiRoutes.sharing.removeMember(sessionId, userId));
}

const urlOf = (reply: unknown, key: string): string | null => (isObj(reply) && typeof reply[key] === 'string' && reply[key] !== '' ? (reply[key] as string) : null);

/** GET /sessions/{id}/share_link: the session's public link, null when it has none. */
export async function getShareLink(id: string): Promise<string | null> {
  return urlOf(await read(apiRoutes.sharing.sessionShareLinkGet(id)), 'url');
}

/** POST /sessions/{id}/share_link: makes the public link (422 before the session is finalised). */
export async function createShareLink(id: string): Promise<string | null> {
  return urlOf((await apiClient.post(apiRoutes.sharing.sessionShareLinkPost(id), {})).data, 'url');
}

/** POST /sessions/{id}/export: the download URL of the rendered document (422 without a summary). */
export async function exportSession(id: string, format: 'pdf' | 'docx' | 'pptx', includeTranscript = false): Promise<string> {
  const url = urlOf((await apiClient.post(apiRoutes.exports.exportSession(id), { format, includeTranscript })).data, 'downloadUrl');
  if (!url) throw new Error('export reply without downloadUrl');
  return url;
}
