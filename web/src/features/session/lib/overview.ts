// The summary tab's view, computed from the artifacts: the status banner, the
// conclusion, the prose summary, lecture material, the v2 item groups, the earlier
// form's actions and decisions, the conversation flow, open points and keywords.
import type { SummaryItem, SummaryV2 } from '../../../api/records';
import { entryText, isObj, type ActionEntry, type PlaylistItem, type QuickDigest, type SummaryJson } from './artifacts';

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export type OverviewStatus = 'ready' | 'running' | 'pending' | 'failed' | 'unknown';

/** The v2 generation's state from the raw status of its reply. */
export function overviewStatus(rawStatus: unknown): OverviewStatus {
  const s = typeof rawStatus === 'string' ? rawStatus.toLowerCase() : '';
  if (s === 'ready' || s === 'completed') return 'ready';
  if (s === 'running' || s === 'pending') return s;
  if (s === 'failed' || s === 'timeout') return 'failed';
  return 'unknown';
}

/** Items not hidden by the backend or on this machine, by `orderIndex` (missing 0), then `anchorMs` (missing last). */
export function visibleItems(v2: SummaryV2 | null, hiddenLocally: ReadonlySet<string>): SummaryItem[] {
  const items = list(v2?.items).filter((i): i is SummaryItem => isObj(i) && typeof i.id === 'string');
  return items
    .filter((i) => i.hidden !== true && !hiddenLocally.has(i.id))
    .map((item, at) => ({ item, at }))
    .sort((a, b) => {
      const o = (num(a.item.orderIndex) ?? 0) - (num(b.item.orderIndex) ?? 0);
      if (o !== 0) return o;
      const x = num(a.item.anchorMs) ?? Infinity;
      const y = num(b.item.anchorMs) ?? Infinity;
      return x === y ? a.at - b.at : x < y ? -1 : 1;
    })
    .map(({ item }) => item);
}

export interface OverviewInput {
  mode: string | null;
  digest: QuickDigest | null;
  summaryJson: SummaryJson | null;
  summaryV2: SummaryV2 | null;
  /** The `status` of the summary_v2 reply as it came. */
  summaryV2RawStatus: unknown;
  playlistItems: PlaylistItem[];
  playlistStatus: string;
  hiddenLocally: ReadonlySet<string>;
}

export function hasContent(v2: SummaryV2 | null, items: SummaryItem[], json: SummaryJson | null, digest: QuickDigest | null): boolean {
  const v2Content = v2 !== null && (str(v2.overview) !== '' || str(v2.headline) !== '' || items.length > 0 || str(v2.renderedMarkdown) !== '' || lectureAddendumOf(v2) !== null);
  return v2Content || json !== null || (digest !== null && (digest.topicSummary !== '' || digest.points.length > 0));
}

export function bannerText(status: OverviewStatus, content: boolean): string | null {
  switch (status) {
    case 'running': return content ? '新しい要約を生成しています。最新版は数秒後に更新されます。' : '要約を生成しています。';
    case 'failed': return content ? '要約の再生成に失敗しました。既存の要約を表示しています。' : '要約の生成に失敗しました。';
    case 'pending': return content ? null : '要約の生成を待機しています。';
    default: return null;
  }
}

export type QualityLevel = 'high' | 'mid' | 'low';

export function quality(v2: SummaryV2 | null): { level: QualityLevel; label: string } | null {
  const c = num(v2?.quality?.avgConfidence);
  if (c === undefined) return null;
  const level: QualityLevel = c >= 0.7 ? 'high' : c >= 0.4 ? 'mid' : 'low';
  return { level, label: `品質: ${{ high: '高', mid: '中', low: '低' }[level]} (${c.toFixed(2)})` };
}

// ---- lecture material ----------------------------------------------------------

export interface LectureBlock {
  theme: string;
  sections: { title: string; bullets: string[]; anchorMs?: number }[];
  terms: { term: string; definition: string }[];
  formulas: string[];
  studyGuide: string[];
  exercises: { question: string; answer: string }[];
}

const lectureText = (v: unknown): string => {
  if (typeof v === 'string') return v.trim();
  if (!isObj(v)) return '';
  for (const k of ['text', 'body', 'formula']) if (typeof v[k] === 'string') return (v[k] as string).trim();
  return '';
};
const texts = (v: unknown): string[] => (typeof v === 'string' ? [v.trim()] : list(v).map(lectureText)).filter(Boolean);
const themeOf = (v: unknown) => (isObj(v) ? str(v.text) : str(v));
const isEmptyLecture = (b: LectureBlock) =>
  !b.theme && b.sections.length === 0 && b.terms.length === 0 && b.formulas.length === 0 && b.studyGuide.length === 0 && b.exercises.length === 0;

function lectureAddendumOf(v2: SummaryV2 | null): LectureBlock | null {
  const a = v2?.lectureAddendum;
  if (!isObj(a)) return null;
  const guide = a.studyGuide;
  const block: LectureBlock = {
    theme: themeOf(a.theme),
    sections: list(a.sections)
      .filter(isObj)
      .map((s) => ({ title: str(s.title), bullets: list(s.bullets).map(entryText).filter(Boolean), anchorMs: num(s.anchorMs) }))
      .filter((s) => s.title || s.bullets.length > 0),
    terms: list(a.terms).filter(isObj).map((t) => ({ term: str(t.term), definition: str(t.definition) })).filter((t) => t.term),
    formulas: texts(a.formulasOrProcedures),
    studyGuide: isObj(guide) ? texts(guide.review) : texts(guide),
    exercises: list(a.exercises).filter(isObj).map((e) => ({ question: str(e.question), answer: str(e.answer) })).filter((e) => e.question),
  };
  return isEmptyLecture(block) ? null : block;
}

const LECTURE_WORDS = /lecture|class|lesson/i;

/** The lecture block: the v2 addendum, else, for a lecture, what the earlier JSON holds of one; null when empty. */
export function lectureBlock(mode: string | null, v2: SummaryV2 | null, json: SummaryJson | null): LectureBlock | null {
  const fromV2 = lectureAddendumOf(v2);
  if (fromV2) return fromV2;
  if (!json || !(LECTURE_WORDS.test(mode ?? '') || LECTURE_WORDS.test(json.type))) return null;
  const block: LectureBlock = {
    theme: json.theme,
    sections: json.sections.filter((s) => s.title || s.bullets.length > 0).map((s) => ({ title: s.title, bullets: s.bullets })),
    terms: [],
    formulas: texts(json.formulasOrProcedures),
    studyGuide: json.studyGuide?.review ?? [],
    exercises: json.exercises.map(lectureText).filter(Boolean).map((question) => ({ question, answer: '' })),
  };
  return isEmptyLecture(block) ? null : block;
}

/** A term of the earlier JSON: a plain string, or a term with its definition. */
export function termText(t: unknown): string {
  if (typeof t === 'string') return t.trim();
  if (!isObj(t)) return '';
  const term = str(t.term) || str(t.text);
  const def = str(t.definition);
  return term && def ? `${term}: ${def}` : term || def;
}

// ---- the sections --------------------------------------------------------------

export type ItemGroup = 'actions' | 'decisions' | 'points' | 'concerns';

export function itemGroup(category: unknown): ItemGroup {
  switch (category) {
    case 'todo': return 'actions';
    case 'decision': return 'decisions';
    case 'insight': case 'fact': case 'discussion': return 'points';
    default: return 'concerns';
  }
}

export const SUPPORT_BADGES = {
  full: { label: 'FULL', title: '文字起こし中に直接的な根拠があります' },
  partial: { label: 'PARTIAL', title: '部分的に根拠があります。ご確認ください' },
  none: { label: 'NONE', title: '根拠が見つかりませんでした。推定ベースです' },
} as const;

export function supportBadge(support: unknown) {
  const s = typeof support === 'string' ? support.toLowerCase() : '';
  return s in SUPPORT_BADGES ? SUPPORT_BADGES[s as keyof typeof SUPPORT_BADGES] : null;
}

export type Tone = 'warning' | 'neutral' | 'positive';

export const priorityTone = (p: string): Tone => (p === 'high' ? 'warning' : p === 'mid' ? 'neutral' : 'positive');
export const statusTone = (s: string): Tone => (s === 'inferred' ? 'warning' : 'positive');
export const isInferred = (d: ActionEntry) => d.status === 'inferred' || (d.confidence !== undefined && d.confidence <= 0.5);

export interface FlowEntry {
  key: string;
  title: string;
  summary: string;
  startSec?: number;
  endSec?: number;
  segmentId: string | null;
}

const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n)}…` : s);

/** The conversation flow: the earlier timeline, else the playlist. */
export function flowEntries(json: SummaryJson | null, playlist: PlaylistItem[]): FlowEntry[] {
  if (json && json.timeline.length > 0) {
    return json.timeline.map((t, i) => ({
      key: `t-${i}`,
      title: t.title || `セクション ${i + 1}`,
      summary: cut(t.summary, 96),
      startSec: t.startMs !== undefined ? t.startMs / 1000 : undefined,
      endSec: t.endMs !== undefined ? t.endMs / 1000 : undefined,
      segmentId: t.segmentIds[0] ?? null,
    }));
  }
  return playlist.map((p, i) => ({
    key: p.id,
    title: p.title || `セクション ${i + 1}`,
    summary: p.summary,
    startSec: p.startSec,
    endSec: p.endSec,
    segmentId: null,
  }));
}

export function flowEmptyText(playlistStatus: string): string {
  if (playlistStatus === 'pending' || playlistStatus === 'running') return '会話の流れを生成中です...';
  if (playlistStatus === 'failed') return '会話の流れの生成に失敗しました。要約を再生成すると再試行されます。';
  if (playlistStatus === 'timeout') return '会話の流れの生成がタイムアウトしました。要約を再生成してください。';
  return '会話の流れはまだ生成されていません。';
}

/** Whether the flow entry is where the player stands: from its start to its end, or 60 s without one. */
export function isCurrentFlow(e: FlowEntry, positionMs: number): boolean {
  if (e.startSec === undefined) return false;
  const pos = positionMs / 1000;
  return pos >= e.startSec && pos < (e.endSec ?? e.startSec + 60);
}

export interface OverviewView {
  status: OverviewStatus;
  items: SummaryItem[];
  content: boolean;
  banner: string | null;
  quality: ReturnType<typeof quality>;
  badges: string[];
  heading: string;
  conclusion: string;
  whyItMatters: string;
  /** The prose of "要約"; empty when there is none (then `markdown` or the empty text). */
  summaryText: string;
  /** The v2 summary's rendered Markdown, shown when there is no prose. */
  markdown: string;
  points: string[];
  lecture: LectureBlock | null;
  groups: Record<ItemGroup, SummaryItem[]>;
  flow: FlowEntry[];
  flowEmpty: string;
  review: { questions: string[]; inferred: boolean; badges: string[] } | null;
  keywords: string[];
  participants: string[];
  meetingType: string;
  meetingPurpose: string;
}

export function overviewView(input: OverviewInput): OverviewView {
  const { digest, summaryJson: json, summaryV2: v2 } = input;
  const status = overviewStatus(input.summaryV2RawStatus);
  const items = visibleItems(v2, input.hiddenLocally);
  const content = hasContent(v2, items, json, digest);
  const conclusion = json?.bottomLine || digest?.topicSummary || '';
  const whyItMatters = json?.whyItMatters ?? '';
  const pieces = [conclusion, whyItMatters, input.playlistItems[0]?.summary ?? '', digest?.topicSummary ?? ''].filter(Boolean);
  const summaryText = json?.overview || [...new Set(pieces)].join(' ');
  const groups: Record<ItemGroup, SummaryItem[]> = { actions: [], decisions: [], points: [], concerns: [] };
  for (const item of items) groups[itemGroup(item.category)].push(item);
  const inferred = (json?.decisions ?? []).some(isInferred);
  const questions = json?.openQuestions ?? [];
  const badges = (json?.suggestedBadges ?? []).slice(0, 3);
  const v2Participants = list(v2?.participants).map((p) => (isObj(p) ? str(p.name) : entryText(p))).filter(Boolean);
  return {
    status,
    items,
    content,
    banner: bannerText(status, content),
    quality: quality(v2),
    badges: [json?.outcomeStatus ?? '', json?.type ?? ''].filter(Boolean),
    heading: json?.suggestedTitle ?? '',
    conclusion,
    whyItMatters,
    summaryText,
    markdown: summaryText ? '' : str(v2?.renderedMarkdown),
    points: (digest?.points ?? []).slice(0, 3),
    lecture: lectureBlock(input.mode, v2, json),
    groups,
    flow: flowEntries(json, input.playlistItems),
    flowEmpty: flowEmptyText(input.playlistStatus),
    review: questions.length > 0 || inferred || badges.length > 0 ? { questions, inferred, badges } : null,
    keywords: [...new Set([...(digest?.keywords ?? []), ...(json?.keywords ?? [])])],
    participants: [...(json?.participants ?? []).map((p) => p || '不明'), ...v2Participants],
    meetingType: str(v2?.meetingType),
    meetingPurpose: str(v2?.meetingPurpose),
  };
}

/** Whether the summary is shown rather than offered: the user asked for it here, and something exists. */
export function showsSummary(consented: boolean, v2: SummaryV2 | null, json: SummaryJson | null, digest: QuickDigest | null): boolean {
  return consented && (v2 !== null || json !== null || digest !== null);
}

/** The playback position for a time stamp in seconds. */
export const seekMs = (sec: number) => Math.round(sec * 1000);
