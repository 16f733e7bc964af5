// Backend operations used by the stores. Each returns the reply's data unless noted.
import { apiClient } from './index';
import { apiRoutes } from './routes';
import { errorMessage, errorStatus } from './errors';
import { listen, invoke, type Unlisten } from '../bridge';
import { random } from '../lib/random';
import type {
  ArtifactRecord,
  BootstrapReply,
  FolderRecord,
  SessionOrganization,
  SessionPage,
  SessionRecord,
  SessionSearchReply,
} from './records';

export type { SessionPage } from './records';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (o: Obj, camel: string, snake?: string): number => {
  const a = o[camel];
  if (typeof a === 'number') return a;
  if (snake && typeof o[snake] === 'number') return o[snake] as number;
  return 0;
};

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

export interface UsageSummary {
  sessionCount: number;
  totalRecordingSec: number;
  totalRecordingCloudSec: number;
  totalRecordingOnDeviceSec: number;
  summaryInvocations: number;
  quizInvocations: number;
}

export function normalizeUsageSummary(d: unknown): UsageSummary {
  const o = isObj(d) ? d : {};
  return {
    sessionCount: num(o, 'sessionCount', 'session_count'),
    totalRecordingSec: num(o, 'totalRecordingSec', 'total_recording_sec'),
    totalRecordingCloudSec: num(o, 'totalRecordingCloudSec', 'total_recording_cloud_sec'),
    totalRecordingOnDeviceSec: num(o, 'totalRecordingOnDeviceSec', 'total_recording_on_device_sec'),
    summaryInvocations: num(o, 'summaryInvocations', 'summary_invocations'),
    quizInvocations: num(o, 'quizInvocations', 'quiz_invocations'),
  };
}

export async function getUsageSummary(): Promise<UsageSummary> {
  return normalizeUsageSummary((await apiClient.get(apiRoutes.analytics.usageSummary)).data);
}

export async function listFolders(): Promise<FolderRecord[]> {
  return listOf((await apiClient.get(apiRoutes.folders.list)).data, 'folders').filter(isObj) as unknown as FolderRecord[];
}

export async function createFolder(body: { name: string }) {
  return (await apiClient.post<FolderRecord>(apiRoutes.folders.create, { name: body.name })).data;
}

export async function updateFolder(id: string, body: { name: string }) {
  return (await apiClient.patch<FolderRecord>(apiRoutes.folders.byId(id), { name: body.name })).data;
}

export async function deleteFolder(id: string): Promise<void> {
  await apiClient.delete(apiRoutes.folders.byId(id));
}

export async function listFolderSessions(id: string, limit = 100): Promise<SessionRecord[]> {
  const reply = (await apiClient.get(apiRoutes.folders.sessions(id), { params: { limit } })).data;
  const out: SessionRecord[] = [];
  for (const e of listOf(reply, 'sessions')) {
    if (!isObj(e)) continue;
    const sid = [e.id, e.sessionId, e.session_id].find((v) => typeof v === 'string');
    if (typeof sid === 'string') out.push({ ...e, id: sid });
  }
  return out;
}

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
  return (await apiClient.post<SessionRecord>(apiRoutes.sessions.create, body)).data;
}

export async function getSession(id: string) {
  return (await apiClient.get<SessionRecord>(apiRoutes.sessions.byId(id))).data;
}

const createdAtOf = (s: unknown): number => {
  if (!isObj(s)) return -Infinity;
  const v = s.createdAt ?? s.created_at;
  const t = typeof v === 'string' || typeof v === 'number' ? new Date(v).getTime() : NaN;
  return Number.isNaN(t) ? -Infinity : t;
};

export function normalizeSessionPage(reply: unknown): SessionPage {
  let page: SessionPage;
  if (Array.isArray(reply)) page = { items: reply as SessionRecord[], hasMore: false };
  else if (!isObj(reply)) page = { items: [], hasMore: false };
  else if (Array.isArray(reply.items)) page = reply as unknown as SessionPage;
  else if (Array.isArray(reply.results)) {
    page = {
      items: reply.results as SessionRecord[],
      hasMore: Boolean(reply.hasMore ?? reply.has_more),
      nextCursor: (reply.nextCursor ?? reply.next_cursor) as string | null | undefined,
    };
  } else if (Array.isArray(reply.sessions)) page = { items: reply.sessions as SessionRecord[], hasMore: false };
  else {
    console.warn('[getSessions] unexpected response shape:', Object.keys(reply).join(', '));
    page = { items: [], hasMore: false };
  }
  if (page.items.length >= 2) page = { ...page, items: [...page.items].sort((a, b) => createdAtOf(b) - createdAtOf(a)) };
  return page;
}

export async function getSessions(mode?: string, fromDate?: string, toDate?: string, limit?: number, cursor?: string) {
  const reply = (
    await apiClient.get(apiRoutes.sessions.list, {
      params: { sort: 'created_at', order: 'desc', mode, from_date: fromDate, to_date: toDate, limit, cursor },
    })
  ).data;
  return normalizeSessionPage(reply);
}

export async function updateSession(id: string, patch: Partial<SessionRecord>) {
  const body: Partial<SessionRecord> = { ...patch };
  if (typeof patch.title === 'string' && !('titleEditedByUser' in patch)) {
    body.titleEditedByUser = true;
    body.titleSource = 'user';
  }
  return (await apiClient.patch<SessionRecord>(apiRoutes.sessions.byId(id), body)).data;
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
  const d = (await apiClient.get(apiRoutes.sessions.organization(id))).data;
  const o = isObj(d) ? d : {};
  return { folderId: (o.folderId ?? null) as string | null, folderName: (o.folderName ?? null) as string | null };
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
 * function. A failed start reaches `onEvent` as {type "error", message}; `onEnd` hears
 * that the command has answered, the stream being over.
 */
export async function streamChat(body: unknown, onEvent: (e: unknown) => void, onEnd?: () => void): Promise<Unlisten> {
  let unlisten: Unlisten = () => undefined;
  try {
    unlisten = await listen('chat-stream', (e) => onEvent(e.payload));
  } catch {
    /* nothing will arrive */
  }
  invoke('api_stream_post', { path: apiRoutes.chat.stream, body }).then(
    () => onEnd?.(),
    (e) => onEvent({ type: 'error', message: String(e) }),
  );
  return unlisten;
}

export async function getQuizAnalytics(period?: string) {
  const d = (await apiClient.get(apiRoutes.analytics.quiz, { params: { period } })).data;
  const o = isObj(d) ? d : {};
  return {
    attempts: num(o, 'attempts'),
    completedAttempts: num(o, 'completedAttempts', 'completed_attempts'),
    completionRate: num(o, 'completionRate', 'completion_rate'),
    avgAccuracy: num(o, 'avgAccuracy', 'avg_accuracy'),
    avgAnswered: num(o, 'avgAnswered', 'avg_answered'),
    sessionsWithQuiz: num(o, 'sessionsWithQuiz', 'sessions_with_quiz'),
    sessionsTested: num(o, 'sessionsTested', 'sessions_tested'),
  };
}

export interface TimelineEntry {
  date: string;
  sessionCount: number;
  recordingSec: number;
}

export function normalizeUsageTimeline(reply: unknown): TimelineEntry[] {
  let list: unknown[];
  if (Array.isArray(reply)) list = reply;
  else if (isObj(reply) && Array.isArray(reply.timeline)) list = reply.timeline;
  else if (isObj(reply) && Array.isArray(reply.items)) list = reply.items;
  else {
    if (isObj(reply)) console.warn('[getUsageTimeline] unexpected response shape:', JSON.stringify(reply).slice(0, 200));
    return [];
  }
  return list
    .filter(isObj)
    .map((e) => ({
      date: typeof e.date === 'string' ? e.date : '',
      sessionCount: num(e, 'sessionCount', 'session_count'),
      recordingSec: num(e, 'recordingSec', 'recording_sec'),
    }))
    .filter((e) => e.date !== '');
}

export async function getUsageTimeline(period?: string) {
  return normalizeUsageTimeline((await apiClient.get(apiRoutes.analytics.usageTimeline, { params: { period } })).data);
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
    const page: Obj = Array.isArray(reply) ? { items: reply, hasMore: false } : isObj(reply) ? reply : { items: [], hasMore: false };
    if (folderId && Array.isArray(page.items)) {
      page.items = (page.items as unknown[]).filter((s) => isObj(s) && (s.folderId ?? s.folder_id ?? null) === folderId);
    }
    return page as SessionSearchReply;
  };
  const query = new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined) as [string, string][]).toString();
  console.info(`[searchSessions] GET ${apiRoutes.search.sessions}?${query}`);
  let primaryStatus: number | string;
  try {
    return shape((await apiClient.get(apiRoutes.search.sessions, { params })).data);
  } catch (e) {
    const st = errorStatus(e);
    if (st !== 404 && st !== 405) throw e;
    primaryStatus = st;
    console.warn(`[searchSessions] primary endpoint failed (status=${st ?? 'network'}):`, e);
  }
  console.info(`[searchSessions] fallback GET ${apiRoutes.sessions.search}?${query}`);
  try {
    return shape((await apiClient.get(apiRoutes.sessions.search, { params })).data);
  } catch (e) {
    console.error(`[searchSessions] both endpoints failed. primary=${primaryStatus}, legacy=${errorStatus(e) ?? 'network'}`);
    throw e;
  }
}

export async function updateTags(id: string, tags: string[]) {
  return (await apiClient.patch<SessionRecord>(apiRoutes.sessions.tags(id), { tags })).data;
}

export async function updateNotes(id: string, notes: string) {
  return (await apiClient.patch<SessionRecord>(apiRoutes.sessions.notes(id), { notes })).data;
}

export async function getUserProfile() {
  const d = (await apiClient.get(apiRoutes.users.meProfile)).data;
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

export async function getAudioUrl(id: string, purpose = 'playback') {
  return (await apiClient.get<{ audioUrl: string }>(apiRoutes.audio.get(id), { params: { purpose } })).data;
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
    return (await invoke('api_get', { path, withStatus: true })).data as T;
  }
}

/** POST through the client, else once more straight through `api_post`. */
export async function postWithDirectFallback<T = unknown>(path: string, body: unknown): Promise<T> {
  try {
    return (await apiClient.post<T>(path, body)).data;
  } catch {
    return (await invoke('api_post', { path, body, withStatus: true })).data as T;
  }
}

/** GET /sessions/{id}/artifacts/<kind>, with the direct fallback. */
export function readArtifact(sessionId: string, kind: string): Promise<ArtifactRecord> {
  return getWithDirectFallback<ArtifactRecord>(apiRoutes.artifacts.byType(sessionId, kind));
}

export interface TurnQuery {
  source?: string;
  after_ms?: number;
  topic_segment_id?: string;
  limit?: number;
  cursor?: string;
}

export async function getTurns(sessionId: string, options: TurnQuery = {}): Promise<{ turns: unknown[] }> {
  const d = (await apiClient.get(apiRoutes.turns.list(sessionId), { params: { ...options } })).data;
  return { turns: isObj(d) && Array.isArray(d.turns) ? d.turns : listOf(d) };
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
  return urlOf((await apiClient.get(apiRoutes.sharing.sessionShareLinkGet(id))).data, 'url');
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
