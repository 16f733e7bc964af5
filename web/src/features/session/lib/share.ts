// Sharing and export of a session: the summary facts a share message is built from,
// the message itself, the draft e-mail's address, the export's file name and the
// texts shown for failures.
import type { SummaryV2 } from '../../../api/records';
import { errorStatus, failureReason } from '../../../api/errors';
import { entryText, isObj, type QuickDigest, type SummaryJson } from './artifacts';

export interface SummaryFacts {
  conclusion: string;
  overview: string;
  decisions: string[];
  actions: string[];
}

const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function entries(...lists: unknown[][]): string[] {
  return [...new Set(lists.flat().map(entryText).filter(Boolean))];
}

/** The facts of the earlier summary form, else of the v2 summary; decisions and actions of both. */
export function summaryFacts(json: SummaryJson | null, v2: SummaryV2 | null): SummaryFacts {
  const raw: Record<string, unknown> = isObj(v2) ? v2 : {};
  return {
    conclusion: str(json?.bottomLine) || str(raw.bottomLine),
    overview: str(json?.overview) || str(raw.overview),
    decisions: entries(json?.decisions ?? [], list(raw.decisions)),
    actions: entries(json?.todos ?? [], list(raw.todos)),
  };
}

/** The conclusion, else the overview, else the quick digest's topic summary, else empty. */
export function shareSummaryText(facts: SummaryFacts, digest: QuickDigest | null): string {
  return facts.conclusion || facts.overview || str(digest?.topicSummary);
}

export const SHARE_SUMMARY_LIMIT = 140;

/** White space runs as one blank; past 140 characters it ends after the last "。" (when beyond 40), else with "…". */
export function shortenSummary(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(t);
  if (chars.length <= SHARE_SUMMARY_LIMIT) return t;
  const head = chars.slice(0, SHARE_SUMMARY_LIMIT);
  const stop = head.lastIndexOf('。');
  return stop > 40 ? head.slice(0, stop + 1).join('') : `${head.join('')}…`;
}

export interface ShareTextInput {
  title: string | null | undefined;
  summary: string;
  decisions: string[];
  actions: string[];
  link: string | null;
}

/** The plain-text share message, or null when there is no summary, decision or action. */
export function buildShareText({ title, summary, decisions, actions, link }: ShareTextInput): string | null {
  if (!summary && decisions.length === 0 && actions.length === 0) return null;
  const lines = [`【${title || '（無題）'}】`, '', summary ? shortenSummary(summary) : '要約は未生成です。'];
  if (decisions.length > 0) lines.push('', '決定事項', ...decisions.slice(0, 3).map((d) => `・${d}`));
  if (actions.length > 0) lines.push('', '次のアクション', ...actions.slice(0, 3).map((a) => `・${a}`));
  if (link) lines.push('', link);
  return lines.join('\n');
}

/** The draft e-mail of a share message. */
export function shareMailto(title: string | null | undefined, text: string): string {
  const subject = `【${title || '会議メモ'}】 会議メモ`;
  return `mailto:?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(text)}`;
}

export const SHARE_LINK_422_TEXT = '共有リンクを作成できません。セッションのステータスが「完了」であることを確認してください。';

export function shareLinkFailureText(err: unknown): string {
  return errorStatus(err) === 422 ? SHARE_LINK_422_TEXT : failureReason(err);
}

// ---- export ------------------------------------------------------------------------

export type ExportFormat = 'pdf' | 'docx' | 'pptx';

export const EXPORT_FORMATS: { id: ExportFormat; label: string; note: string }[] = [
  { id: 'pdf', label: 'PDF (.pdf)', note: 'サーバーで生成' },
  { id: 'docx', label: 'Word (.docx)', note: 'サーバーで生成' },
  { id: 'pptx', label: 'PowerPoint (.pptx)', note: 'サーバーで生成' },
];

const UNSAFE_RUN = /[\\/:*?"<>|\s]+/g;

/**
 * The title (or "session" when there is none) with runs of unsafe characters and white
 * space as "_", at most 80 characters ("export" when empty), then the extension.
 */
export function exportFileName(title: string | null | undefined, format: ExportFormat): string {
  const base = Array.from((title ?? 'session').replace(UNSAFE_RUN, '_')).slice(0, 80).join('');
  return `${base || 'export'}.${format}`;
}

export const EXPORT_422_TEXT = 'セッションのサマリーが生成されていません。先にサマリーを生成してください。';
export const EXPORT_FAILED_TEXT = 'エクスポートに失敗しました';

export function exportFailureText(err: unknown): string {
  return errorStatus(err) === 422 ? EXPORT_422_TEXT : EXPORT_FAILED_TEXT;
}

// ---- from the detail's artifacts ----------------------------------------------------

export interface ShareSources {
  quickDigest: QuickDigest | null;
  summaryJson: SummaryJson | null;
  summaryV2: SummaryV2 | null;
  summaryMarkdown: string | null;
}

/** The share message of a session from its summary artifacts and its link. */
export function sessionShareText(title: string | null | undefined, a: ShareSources, link: string | null): string | null {
  const facts = summaryFacts(a.summaryJson, a.summaryV2);
  return buildShareText({ title, summary: shareSummaryText(facts, a.quickDigest), decisions: facts.decisions, actions: facts.actions, link });
}

/** Whether the session has a summary to export. */
export function hasSummary(a: ShareSources): boolean {
  return a.summaryJson !== null || a.summaryV2 !== null || (a.summaryMarkdown ?? '').trim() !== '';
}
