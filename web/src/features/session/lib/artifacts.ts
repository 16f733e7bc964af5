// The artifacts of a session as the backend sends them, in the forms the summary tab
// reads: the quick digest, the earlier summary JSON, the v2 status and the playlist.
import type { ArtifactRecord } from '../../../api/records';
import { FRACTION, SESSION_MS, SESSION_SECONDS, optIn } from '../../../api/normalize/fields';

type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const ms = (v: unknown): number | undefined => optIn(v, SESSION_MS);
const sec = (v: unknown): number | undefined => optIn(v, SESSION_SECONDS);
const share = (v: unknown): number | undefined => optIn(v, FRACTION);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** An entry's text: a string, or its `text`, else `title`, else `label`; trimmed. */
export function entryText(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (!isObj(v)) return '';
  for (const k of ['text', 'title', 'label']) if (typeof v[k] === 'string') return (v[k] as string).trim();
  return '';
}

/** An object, or JSON text of one; anything else (and unreadable text) is null. */
export function jsonObject(v: unknown): Obj | null {
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return isObj(v) ? v : null;
}

const TAG = /^\[[A-Za-z_]+\]\s*/;
const untagged = (s: string) => s.trim().replace(TAG, '').trim();

/** The first sentence (to and with the first 。！？!?), else the first 120 characters. */
export function firstSentence(text: string): string {
  const m = /^[\s\S]*?[。！？!?]/.exec(text);
  return m ? m[0].trim() : text.slice(0, 120).trim();
}

// ---- quick digest ------------------------------------------------------------

export interface QuickDigest {
  topicSummary: string;
  points: string[];
  keywords: string[];
}

const unique = (xs: string[]) => [...new Set(xs)];
const found = (d: QuickDigest) => d.topicSummary !== '' || d.points.length > 0 || d.keywords.length > 0;

function digestFromJson(j: Obj): QuickDigest {
  const tldr = list(j.tldr);
  const highlights = list(j.highlights);
  return {
    topicSummary: str(j.bottomLine).trim() || entryText(tldr[0]),
    points: (highlights.length > 0 ? highlights : tldr).map((h) => untagged(entryText(h))).filter(Boolean).slice(0, 3),
    keywords: list(j.keywords).map(entryText).filter(Boolean).slice(0, 6),
  };
}

const POINTS_TITLE = /重要ポイント|key\s*points?/i;
const KEYWORDS_TITLE = /キーワード|keywords?/i;

function digestFromMarkdown(md: string): QuickDigest {
  let section: 'points' | 'keywords' | null = null;
  let topicSummary = '';
  const points: string[] = [];
  const keywords: string[] = [];
  for (const raw of md.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    if (line.startsWith('##')) {
      const title = line.replace(/^#+/, '');
      section = POINTS_TITLE.test(title) ? 'points' : KEYWORDS_TITLE.test(title) ? 'keywords' : null;
      continue;
    }
    const bullet = /^[-*]\s*/.exec(line);
    if (section === 'points') {
      if (bullet) {
        const p = untagged(line.slice(bullet[0].length));
        if (p) points.push(p);
      }
    } else if (section === 'keywords') {
      const words = line.slice(bullet ? bullet[0].length : 0).split(/[,、\s・]+/);
      for (const w of words) {
        const k = w.replace(/^#+/, '').trim();
        if (k) keywords.push(k);
      }
    } else if (topicSummary === '' && !line.startsWith('#')) {
      topicSummary = untagged(line);
    }
  }
  return { topicSummary, points: points.slice(0, 3), keywords: unique(keywords).slice(0, 6) };
}

/** The digest of a `summary_quick` reply, or null when it holds none. */
export function quickDigest(reply: unknown): QuickDigest | null {
  const result = isObj(reply) && isObj(reply.result) ? reply.result : null;
  if (!result) return null;
  const j = jsonObject(result.json);
  if (j) {
    const d = digestFromJson(j);
    if (found(d)) return d;
  }
  if (typeof result.markdown === 'string') {
    const d = digestFromMarkdown(result.markdown);
    if (found(d)) return d;
  }
  const topic = str(result.topicSummary).trim();
  return topic ? { topicSummary: topic, points: [], keywords: [] } : null;
}

// ---- the earlier summary JSON ------------------------------------------------

export interface SummarySection {
  title: string;
  body: string;
  bullets: string[];
}

export interface TimelineEntry {
  title: string;
  summary: string;
  startMs?: number;
  endMs?: number;
  segmentIds: string[];
}

export interface ActionEntry {
  text: string;
  anchorMs?: number;
  segmentIds: string[];
  priority?: string;
  status?: string;
  confidence?: number;
}

export interface SummaryJson {
  bottomLine: string;
  overview: string;
  whyItMatters: string;
  suggestedTitle: string;
  theme: string;
  tldr: string[];
  highlights: string[];
  sections: SummarySection[];
  timeline: TimelineEntry[];
  todos: ActionEntry[];
  decisions: ActionEntry[];
  openQuestions: string[];
  keywords: string[];
  participants: string[];
  outcomeStatus: string;
  type: string;
  terms: unknown[];
  formulasOrProcedures: unknown[];
  studyGuide: { review: string[]; flashcards: { q: string; a: string }[] } | null;
  exercises: unknown[];
  suggestedBadges: string[];
}

const segmentIds = (v: unknown) => list(v).filter((x): x is string => typeof x === 'string');

function action(v: unknown): ActionEntry | null {
  if (typeof v === 'string') return v.trim() ? { text: v.trim(), segmentIds: [] } : null;
  if (!isObj(v)) return null;
  const text = entryText(v);
  if (!text) return null;
  return {
    text,
    anchorMs: ms(v.anchorMs),
    segmentIds: segmentIds(v.segmentIds),
    priority: str(v.priority) || undefined,
    status: str(v.status) || undefined,
    confidence: share(v.confidence),
  };
}

function section(v: unknown): SummarySection {
  const o = isObj(v) ? v : {};
  return { title: str(o.title).trim(), body: str(o.body).trim(), bullets: list(o.bullets).map(entryText).filter(Boolean) };
}

/** The earlier summary form with its gaps filled, from `result.json` (object or JSON text); null when unreadable. */
export function normalizeSummaryJson(raw: unknown): SummaryJson | null {
  const j = jsonObject(raw);
  if (!j) return null;
  const overview = str(j.overview).trim();
  const theme = isObj(j.theme) ? str(j.theme.text).trim() : typeof j.theme === 'string' ? j.theme.trim() : '';
  const sections = list(j.sections).map(section);
  const highlights = list(j.highlights).map(entryText).filter(Boolean);
  let tldr = list(j.tldr).map(entryText).filter(Boolean);
  if (tldr.length === 0) {
    tldr = highlights.length > 0 ? highlights : sections.map((s) => s.bullets[0] ?? (s.body ? firstSentence(s.body) : '')).filter(Boolean);
  }
  let timeline: TimelineEntry[] = list(j.timeline).filter(isObj).map((t) => ({
    title: str(t.title).trim() || str(t.topic).trim(),
    summary: str(t.summary).trim(),
    startMs: ms(t.startMs),
    endMs: ms(t.endMs),
    segmentIds: segmentIds(t.segmentIds),
  }));
  if (timeline.length === 0 && sections.length > 0) {
    timeline = sections
      .map((s, i) => ({ s, i }))
      .filter(({ s }) => s.title || s.body || s.bullets.length > 0)
      .map(({ s, i }) => ({ title: s.title || `セクション ${i + 1}`, summary: s.body || s.bullets.join(' / '), segmentIds: [] }));
  }
  const guide = isObj(j.studyGuide) ? j.studyGuide : null;
  const exercises = Array.isArray(j.exercises) ? j.exercises : isObj(j.exercises) ? list(j.exercises.items) : [];
  return {
    bottomLine: str(j.bottomLine).trim() || (overview ? firstSentence(overview) : ''),
    overview,
    whyItMatters: str(j.whyItMatters).trim(),
    suggestedTitle: str(j.suggestedTitle).trim() || theme,
    theme,
    tldr,
    highlights,
    sections,
    timeline,
    todos: list(j.todos).map(action).filter((a): a is ActionEntry => a !== null),
    decisions: list(j.decisions).map(action).filter((a): a is ActionEntry => a !== null),
    openQuestions: list(j.openQuestions).map((q) => (isObj(q) ? str(q.text).trim() : entryText(q))),
    keywords: list(j.keywords).map(entryText).filter(Boolean),
    participants: list(j.participants).map((p) => (isObj(p) ? str(p.name).trim() : entryText(p))),
    outcomeStatus: str(j.outcomeStatus).trim(),
    type: str(j.type).trim(),
    terms: list(j.terms),
    formulasOrProcedures: list(j.formulasOrProcedures),
    studyGuide: guide
      ? {
          review: typeof guide.review === 'string' ? [guide.review] : list(guide.review).map(entryText).filter(Boolean),
          flashcards: list(guide.flashcards).filter(isObj).map((c) => ({ q: str(c.q).trim(), a: str(c.a).trim() })).filter((c) => c.q || c.a),
        }
      : null,
    exercises,
    suggestedBadges: isObj(j.uiHints) ? list(j.uiHints.suggestedBadges).map(entryText).filter(Boolean) : [],
  };
}

// ---- summary_v2 and playlist ---------------------------------------------------

export type V2Status = 'pending' | 'running' | 'ready' | 'failed' | 'timeout' | 'unknown';
const V2_STATUSES = new Set(['pending', 'running', 'ready', 'failed', 'timeout']);

export function v2Status(reply: unknown): V2Status {
  const s = isObj(reply) ? str(reply.status).toLowerCase() : '';
  return V2_STATUSES.has(s) ? (s as V2Status) : 'unknown';
}

export type PlaylistStatus = 'pending' | 'running' | 'completed' | 'ready' | 'failed' | 'timeout' | 'unknown';
const PLAYLIST_STATUSES = new Set(['pending', 'running', 'completed', 'ready', 'failed', 'timeout']);

export function playlistStatus(reply: unknown): PlaylistStatus {
  const s = isObj(reply) ? str(reply.status).toLowerCase() : '';
  return PLAYLIST_STATUSES.has(s) ? (s as PlaylistStatus) : 'unknown';
}

/** Whether an artifact is still being made (and so read again). */
export const stillRunning = (status: string) => status === 'pending' || status === 'running';

export interface PlaylistItem {
  id: string;
  title: string;
  startSec: number;
  endSec?: number;
  summary: string;
  confidence?: number;
  label: string;
}

/** The playlist's items: the first list among `items`, `result.items`, `result.json` (a list) and its `items`. */
export function playlistItems(reply: ArtifactRecord | unknown): PlaylistItem[] {
  if (!isObj(reply)) return [];
  const result = isObj(reply.result) ? reply.result : {};
  let json: unknown = result.json;
  if (typeof json === 'string') {
    try {
      json = JSON.parse(json);
    } catch {
      json = null;
    }
  }
  const raw = [reply.items, result.items, json, isObj(json) ? json.items : undefined].find(Array.isArray) ?? [];
  const out: PlaylistItem[] = [];
  raw.forEach((v, i) => {
    if (!isObj(v)) return;
    const start = sec(v.startSec) ?? (ms(v.startMs) !== undefined ? (v.startMs as number) / 1000 : undefined);
    if (start === undefined) return;
    const end = sec(v.endSec) ?? (ms(v.endMs) !== undefined ? (v.endMs as number) / 1000 : undefined);
    out.push({
      id: typeof v.id === 'string' && v.id ? v.id : `pl-${i}`,
      title: str(v.title).trim(),
      startSec: start,
      endSec: end,
      summary: str(v.summary).trim(),
      confidence: share(v.confidence),
      label: str(v.label).trim(),
    });
  });
  return out;
}
