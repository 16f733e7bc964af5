// Records of the backend as the page reads them. Every field is optional unless the
// page relies on it: the backend sends more than it needs, and older records less.
// Some replies use snake-case keys, which the operations accept too.

/** The state of one derived artifact as the session record carries it. */
export interface DerivedArtifact {
  status?: string;
  markdownCache?: string;
  error?: string | null;
}

/** A session as the backend sends it (GET /sessions, GET /sessions/{id}, …). */
export interface SessionRecord {
  id: string;
  title?: string | null;
  mode?: string | null;
  status?: string | null;
  createdAt?: string;
  created_at?: string;
  updatedAt?: string;
  startedAt?: string | null;
  endedAt?: string | null;
  durationSec?: number | null;
  duration_sec?: number;
  folderId?: string | null;
  folder_id?: string | null;
  folderName?: string | null;
  tags?: string[];
  notes?: string | null;
  /** Absent counts as true. */
  isOwner?: boolean;
  /** False: shared with the user, only its owner may delete it. */
  canManage?: boolean;
  ownerUserId?: string | null;
  suggestedTitle?: string | null;
  titleEditedByUser?: boolean;
  titleSource?: string;
  transcriptText?: string;
  summary?: string;
  topicSummary?: string;
  topic_summary?: string;
  /** Mode and status of records that nest them. */
  session?: { mode?: string; status?: string };
  media?: { audio?: { status?: string; durationSec?: number } };
  transcript?: { text?: string; textLength?: number; chunkCount?: number };
  derived?: { summary?: DerivedArtifact; playlist?: DerivedArtifact; quiz?: DerivedArtifact };
}

/** A session record with the fields that `normalizeSession` derives filled in. */
export interface SessionRow extends SessionRecord {
  hasAudio?: boolean;
  transcriptTextLen?: number;
  transcriptChunkCount?: number;
  hasTranscript?: boolean;
  summaryStatus?: string;
  summaryMarkdown?: string;
  summaryError?: string | null;
  hasSummary?: boolean;
  playlistStatus?: string;
  quizStatus?: string;
  quizMarkdown?: string;
  quizError?: string | null;
  hasQuiz?: boolean;
}

/** One page of GET /sessions, whatever form the reply had. */
export interface SessionPage {
  items: SessionRecord[];
  hasMore: boolean;
  nextCursor?: string | null;
}

/** GET /search/sessions (or /sessions/search): a page, or whatever object the backend sent. */
export interface SessionSearchReply {
  items?: SessionRecord[];
  hasMore?: boolean;
  nextCursor?: string | null;
  [k: string]: unknown;
}

/** POST /users/bootstrap. */
export interface BootstrapReply {
  accountId?: string;
  hasUsername?: boolean;
  username?: string | null;
}

/** A backend folder (GET /folders, POST /folders, PATCH /folders/{id}). */
export interface FolderRecord {
  id: string;
  name?: string;
  createdAt?: string;
  updatedAt?: string;
}

/** GET /sessions/{id}/organization. */
export interface SessionOrganization {
  folderId: string | null;
  folderName: string | null;
}

/** The reply of an artifact read (GET /sessions/{id}/artifacts/<kind>). */
export interface ArtifactRecord {
  status?: string;
  result?: {
    markdown?: string;
    /** An object, or the same as JSON text. */
    json?: unknown;
    items?: unknown[];
    topicSummary?: string;
  };
  markdown?: string;
  items?: unknown[];
  errorReason?: string | null;
  error?: string | null;
}

export interface SummaryEvidence {
  text?: string;
  startMs?: number;
  endMs?: number;
  segmentIds?: string[];
}

export interface SummaryItem {
  id: string;
  category?: 'decision' | 'todo' | 'concern' | 'other' | 'insight' | 'fact' | 'discussion' | string;
  text?: string;
  shortText?: string;
  anchorMs?: number;
  orderIndex?: number;
  evidence?: SummaryEvidence[];
  /** full, partial or none, in any case. */
  support?: string;
  confidence?: number;
  owner?: string | null;
  dueDate?: string | null;
  status?: string;
  hidden?: boolean;
}

export interface SummaryV2 {
  items?: SummaryItem[];
  markdown?: string;
  headline?: string;
  overview?: string;
  suggestedTitle?: string;
  keywords?: unknown[];
  participants?: unknown[];
  meetingType?: string;
  meetingPurpose?: string;
  quality?: {
    avgConfidence?: number;
    fullCount?: number;
    partialCount?: number;
    unsupportedCount?: number;
    filteredCount?: number;
    level?: string;
  };
  lectureAddendum?: unknown;
  renderedMarkdown?: string;
}

/** GET /sessions/{id}/artifacts/summary_v2. */
export interface SummaryV2Record {
  status?: 'pending' | 'running' | 'ready' | 'failed' | 'timeout' | string;
  summary?: SummaryV2;
  errorReason?: string | null;
}

/** A to-do (GET /todos, POST /todos, …). */
export interface TodoRecord {
  id: string;
  title: string;
  /** "done" counts as done, anything else as open. */
  status?: string;
  /** A date ("2025-03-01") or a date and time; absent or null: no due date. */
  due_date?: string | null;
  /** "high" is shown as important. */
  priority?: string;
  source?: { session_id?: string | null; session_title?: string | null } | null;
}

/** A to-do the backend extracted from a session, waiting for the user's approval. */
export interface TodoCandidate {
  id: string;
  title: string;
  session_id?: string | null;
  session_title?: string | null;
}

/** GET /todos/stats; a counter the reply does not give as a count is null. */
export interface TodoStats {
  openCount: number | null;
  doneCount: number | null;
  overdueCount: number | null;
  candidateCount: number | null;
}
