import { useMemo, useState, type ReactNode } from 'react';
import { Clock, EyeOff, Sparkles } from 'lucide-react';
import { apiRoutes } from '../../../api';
import { postWithDirectFallback } from '../../../api/operations';
import { reportFailure } from '../../../api/errors';
import type { SummaryItem } from '../../../api/records';
import { Button, MarkdownView, ReadFailed, Spinner, SpinnerIcon } from '../../../ui';
import { stillRunning, type SummaryJson } from '../lib/artifacts';
import {
  isCurrentFlow,
  isInferred,
  overviewView,
  priorityTone,
  seekMs,
  showsSummary,
  statusTone,
  supportBadge,
  termText,
  type LectureBlock,
  type OverviewView,
  type Tone,
} from '../lib/overview';
import { stamp } from '../lib/format';
import type { SessionArtifacts } from '../hooks/useSessionArtifacts';
import { jumpTo } from '../stores/playbackStore';
import { hideItem, readHiddenItems, useSummaryConsentStore } from '../stores/summaryPrefs';

export interface OverviewPaneProps {
  sessionId: string;
  mode: string | null;
  artifacts: SessionArtifacts;
  positionMs: number;
  onReloadSession: () => void;
}

/** Asks the backend for a summary: the earlier route, else the v2 one; rejects with the failure of the second. */
export async function requestSummary(sessionId: string): Promise<void> {
  try {
    await postWithDirectFallback(apiRoutes.artifacts.generateSummary(sessionId), {});
  } catch (e) {
    console.warn('[OverviewPane] legacy summary generate failed, falling back to v2:', e);
    await postWithDirectFallback(apiRoutes.artifacts.generateSummaryV2(sessionId), {});
  }
}

const seek = (sec: number, segmentId: string | null = null) => jumpTo(seekMs(sec), 'overview_keypoint', segmentId);

/** The summary tab: the summary when the user asked for one and one exists, else the offer to make it. */
export function OverviewPane({ sessionId, mode, artifacts, positionMs, onReloadSession }: OverviewPaneProps) {
  const consented = useSummaryConsentStore((s) => s.sessionIds.has(sessionId));
  const [hidden, setHidden] = useState(() => readHiddenItems(sessionId));
  const [error, setError] = useState<string | null>(null);
  const view = useMemo(
    () =>
      overviewView({
        mode,
        digest: artifacts.quickDigest,
        summaryJson: artifacts.summaryJson,
        summaryV2: artifacts.summaryV2,
        summaryV2RawStatus: artifacts.summaryV2Response?.status,
        playlistItems: artifacts.playlistItems,
        playlistStatus: artifacts.playlistStatus,
        hiddenLocally: hidden,
      }),
    [mode, artifacts, hidden],
  );

  // A summary that cannot be read is told as such: no offer to make one over it, no older one in its place.
  if (artifacts.summaryFailure) return <ReadFailed read={artifacts.summaryFailure} title="要約を読み込めませんでした" className="m-6" />;
  const shown = showsSummary(consented, artifacts.summaryV2, artifacts.summaryJson, artifacts.quickDigest);
  // Nothing offered over a summary still being read.
  if (consented && !shown && artifacts.summaryPending) return <Spinner label="要約を読み込み中..." className="py-12" />;
  if (!shown) {
    const busy = consented && stillRunning(artifacts.summaryV2Status);
    const generate = async () => {
      setError(null);
      useSummaryConsentStore.getState().grantConsent(sessionId);
      try {
        await requestSummary(sessionId);
      } catch (e) {
        setError(reportFailure('[Overview] summary request failed:', e, '要約生成を開始できませんでした'));
        return;
      }
      onReloadSession();
      artifacts.refetch();
    };
    return (
      <div className="flex flex-col items-center gap-3 px-6 py-12 text-center" data-testid="summary-offer">
        <Sparkles className="h-8 w-8 text-teal" aria-hidden />
        <p className="font-semibold">要約はまだ生成されていません</p>
        <p className="max-w-md text-ds-sm text-text-secondary">録音・文字起こしが完了したセッションは、AI による要約・決定事項・アクション抽出を実行できます。</p>
        <Button onClick={() => void generate()} disabled={busy}>
          {busy ? '生成中...' : '要約を生成'}
        </Button>
        {error && <p className="text-ds-sm text-error" role="alert">{error}</p>}
      </div>
    );
  }

  return (
    <div className="flex min-w-0 flex-col gap-5 pb-8 [overflow-wrap:anywhere]" data-testid="overview">
      {artifacts.summaryPending && (
        <div role="status" data-testid="summary-pending" className="flex items-center gap-2 rounded-ds-md bg-bg-secondary px-4 py-2 text-ds-sm text-text-secondary">
          <SpinnerIcon className="h-4 w-4" />
          最新の要約を読み込み中...（表示中の内容は古い場合があります）
        </div>
      )}
      {view.banner && (
        <div role="status" className="flex items-center gap-2 rounded-ds-md bg-teal-light px-4 py-2 text-ds-sm text-text-primary">
          {view.status === 'running' && <SpinnerIcon className="h-4 w-4 text-teal" />}
          {view.banner}
        </div>
      )}
      <Conclusion view={view} />
      <Section title="要約">
        {view.summaryText ? (
          <p className="whitespace-pre-wrap">{view.summaryText}</p>
        ) : view.markdown ? (
          <MarkdownView markdown={view.markdown} />
        ) : (
          <p className="text-text-secondary">要約はまだ生成されていません。</p>
        )}
        {view.points.length > 0 && (
          <ul className="mt-2 list-disc pl-5">
            {view.points.map((p, i) => <li key={i}>{p}</li>)}
          </ul>
        )}
      </Section>
      {view.lecture ? <Lecture block={view.lecture} /> : artifacts.summaryJson && <EarlierDetails json={artifacts.summaryJson} />}
      <ItemCards view={view} onHide={(id) => setHidden((h) => hideItem(sessionId, h, id))} />
      <EarlierActions json={artifacts.summaryJson} />
      <Section title="会話の流れ">
        {view.flow.length === 0 ? (
          <p className="text-text-secondary">{view.flowEmpty}</p>
        ) : (
          <ol className="flex flex-col gap-1" data-testid="flow">
            {view.flow.map((e) => {
              const current = isCurrentFlow(e, positionMs);
              return (
                <li key={e.key}>
                  <button
                    type="button"
                    aria-current={current ? 'true' : undefined}
                    className={`flex w-full gap-3 rounded-ds-sm px-3 py-2 text-left ${current ? 'bg-teal-light' : 'hover:bg-bg-secondary'}`}
                    onClick={() => e.startSec !== undefined && seek(e.startSec, e.segmentId)}
                  >
                    <span className="w-16 flex-none font-numeric text-ds-xs text-teal-dark">{e.startSec !== undefined ? stamp(e.startSec) : '—'}</span>
                    <span className="min-w-0 flex-1">
                      <span className="block font-medium">{e.title}</span>
                      {e.summary && <span className="block text-ds-sm text-text-secondary">{e.summary}</span>}
                    </span>
                  </button>
                </li>
              );
            })}
          </ol>
        )}
      </Section>
      {view.review && (
        <Section title="要確認">
          <ul className="list-disc pl-5">
            {view.review.questions.map((q, i) => <li key={i}>{q || '要確認事項'}</li>)}
          </ul>
          {view.review.inferred && <p className="mt-2 text-ds-sm text-text-secondary">決定事項の一部は transcript 上の明示ではなく、推定ベースで生成されています。</p>}
          {view.review.badges.length > 0 && (
            <div className="mt-2 flex flex-wrap gap-1.5">{view.review.badges.map((b) => <Badge key={b}>{b}</Badge>)}</div>
          )}
        </Section>
      )}
      {(view.keywords.length > 0 || view.participants.length > 0 || view.meetingType || view.meetingPurpose) && (
        <Section title="キーワード・メタ">
          {view.keywords.length > 0 && <div className="flex flex-wrap gap-1.5">{view.keywords.map((k) => <Badge key={k}>{k}</Badge>)}</div>}
          {view.participants.length > 0 && (
            <div className="mt-2 flex flex-wrap gap-1.5">{view.participants.map((p, i) => <Badge key={`${p}-${i}`} tone="neutral">{p}</Badge>)}</div>
          )}
          {view.meetingType && <p className="mt-2 text-ds-sm text-text-secondary">meetingType: {view.meetingType}</p>}
          {view.meetingPurpose && <p className="text-ds-sm text-text-secondary">meetingPurpose: {view.meetingPurpose}</p>}
        </Section>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="min-w-0 rounded-card border border-border-light bg-bg-card p-5" aria-label={title}>
      <h2 className="mb-3 text-ds-base font-semibold">{title}</h2>
      <div className="text-ds-base">{children}</div>
    </section>
  );
}

const TONES: Record<Tone | 'plain', string> = {
  warning: 'bg-amber-100 text-amber-800',
  neutral: 'bg-bg-secondary text-text-secondary',
  positive: 'bg-emerald-100 text-emerald-800',
  plain: 'bg-teal-light text-teal-dark',
};

function Badge({ children, tone = 'plain', title }: { children: ReactNode; tone?: Tone | 'plain'; title?: string }) {
  return <span title={title} className={`inline-flex items-center rounded-pill px-2 py-0.5 text-ds-xs ${TONES[tone]}`}>{children}</span>;
}

function Stamp({ sec, segmentId = null }: { sec: number | undefined; segmentId?: string | null }) {
  if (sec === undefined) return null;
  return (
    <button type="button" className="inline-flex items-center gap-1 rounded-pill bg-bg-secondary px-2 py-0.5 font-numeric text-ds-xs text-teal-dark hover:bg-teal-light" onClick={() => seek(sec, segmentId)}>
      <Clock className="h-3 w-3" aria-hidden />
      {stamp(sec)}
    </button>
  );
}

function Conclusion({ view }: { view: OverviewView }) {
  return (
    <Section title="結論">
      {(view.badges.length > 0 || view.quality) && (
        <div className="mb-2 flex flex-wrap gap-1.5">
          {view.badges.map((b) => <Badge key={b}>{b}</Badge>)}
          {view.quality && <Badge tone={view.quality.level === 'high' ? 'positive' : view.quality.level === 'mid' ? 'neutral' : 'warning'}>{view.quality.label}</Badge>}
        </div>
      )}
      {view.heading && <h3 className="mb-1 font-display text-lg font-semibold">{view.heading}</h3>}
      {view.conclusion && <p className="font-medium">{view.conclusion}</p>}
      {view.whyItMatters && <p className="mt-1 text-ds-sm text-text-secondary">{view.whyItMatters}</p>}
    </Section>
  );
}

function Lecture({ block }: { block: LectureBlock }) {
  return (
    <>
      {block.theme && <Section title="テーマ"><p>{block.theme}</p></Section>}
      {block.sections.length > 0 && (
        <Section title="講義セクション">
          {block.sections.map((s, i) => (
            <div key={i} className="mb-3 last:mb-0">
              <div className="flex items-center gap-2">
                {s.title && <h3 className="font-semibold">{s.title}</h3>}
                <Stamp sec={s.anchorMs !== undefined ? s.anchorMs / 1000 : undefined} />
              </div>
              {s.bullets.map((b, j) => <p key={j}>・{b}</p>)}
            </div>
          ))}
        </Section>
      )}
      {block.terms.length > 0 && (
        <Section title="用語">
          <dl>{block.terms.map((t, i) => <div key={i} className="mb-1"><dt className="inline font-semibold">{t.term}</dt>{t.definition && <dd className="inline">: {t.definition}</dd>}</div>)}</dl>
        </Section>
      )}
      {block.formulas.length > 0 && <Section title="公式・手順">{block.formulas.map((f, i) => <p key={i} className="whitespace-pre-wrap">{f}</p>)}</Section>}
      {block.studyGuide.length > 0 && <Section title="学習ガイド">{block.studyGuide.map((g, i) => <p key={i} className="whitespace-pre-wrap">{g}</p>)}</Section>}
      {block.exercises.length > 0 && (
        <Section title="練習問題">
          {block.exercises.map((e, i) => (
            <div key={i} className="mb-2">
              <p>{i + 1}. {e.question}</p>
              {e.answer && <p className="text-text-secondary">A. {e.answer}</p>}
            </div>
          ))}
        </Section>
      )}
    </>
  );
}

function EarlierDetails({ json }: { json: SummaryJson }) {
  const terms = json.terms.map(termText).filter(Boolean);
  const formulas = json.formulasOrProcedures.map(termText).filter(Boolean);
  const exercises = json.exercises.map(termText).filter(Boolean);
  const guide = json.studyGuide;
  return (
    <>
      {json.highlights.length > 0 && <Section title="要点"><ul className="list-disc pl-5">{json.highlights.map((h, i) => <li key={i}>{h}</li>)}</ul></Section>}
      {json.sections.some((s) => s.title || s.body || s.bullets.length > 0) && (
        <Section title="セクション">
          {json.sections.map((s, i) => (
            <div key={i} className="mb-3 last:mb-0">
              {s.title && <h3 className="font-semibold">{s.title}</h3>}
              {s.body && <p className="whitespace-pre-wrap">{s.body}</p>}
              {s.bullets.map((b, j) => <p key={j}>・{b}</p>)}
            </div>
          ))}
        </Section>
      )}
      {terms.length > 0 && <Section title="用語"><ul className="list-disc pl-5">{terms.map((t, i) => <li key={i}>{t}</li>)}</ul></Section>}
      {formulas.length > 0 && <Section title="公式・手順">{formulas.map((f, i) => <p key={i} className="whitespace-pre-wrap">{f}</p>)}</Section>}
      {guide && (guide.review.length > 0 || guide.flashcards.length > 0) && (
        <Section title="学習ガイド">
          {guide.review.length > 0 && (<><h3 className="font-semibold">復習</h3><ul className="mb-2 list-disc pl-5">{guide.review.map((r, i) => <li key={i}>{r}</li>)}</ul></>)}
          {guide.flashcards.length > 0 && (<><h3 className="font-semibold">フラッシュカード</h3>{guide.flashcards.map((c, i) => <p key={i}>Q. {c.q} — {c.a}</p>)}</>)}
        </Section>
      )}
      {exercises.length > 0 && <Section title="練習問題">{exercises.map((e, i) => <p key={i}>{i + 1}. {e}</p>)}</Section>}
    </>
  );
}

function ItemCards({ view, onHide }: { view: OverviewView; onHide: (id: string) => void }) {
  const { actions, decisions, points, concerns } = view.groups;
  const card = (item: SummaryItem) => <ItemCard key={item.id} item={item} onHide={() => onHide(item.id)} />;
  return (
    <>
      {(actions.length > 0 || decisions.length > 0) && (
        <div className="grid gap-4 md:grid-cols-2">
          <Section title="アクション (v2)">{actions.length > 0 ? actions.map(card) : <p className="text-text-secondary">アクションはありません。</p>}</Section>
          <Section title="決定事項 (v2)">{decisions.length > 0 ? decisions.map(card) : <p className="text-text-secondary">決定事項はありません。</p>}</Section>
        </div>
      )}
      {points.length > 0 && <Section title="要点 (v2)">{points.map(card)}</Section>}
      {concerns.length > 0 && <Section title="要確認事項 (v2)">{concerns.map(card)}</Section>}
    </>
  );
}

function ItemCard({ item, onHide }: { item: SummaryItem; onHide: () => void }) {
  const [evidenceOpen, setEvidenceOpen] = useState(false);
  const support = supportBadge(item.support);
  const evidence = Array.isArray(item.evidence) ? item.evidence : [];
  return (
    <article className="mb-3 rounded-ds-md border border-border-light p-3 last:mb-0" data-testid="summary-item">
      <p>{item.text}</p>
      {item.shortText && item.shortText !== item.text && <p className="text-ds-sm text-text-secondary">{item.shortText}</p>}
      <div className="mt-2 flex flex-wrap items-center gap-1.5">
        <Stamp sec={typeof item.anchorMs === 'number' ? item.anchorMs / 1000 : undefined} />
        {support && <Badge title={support.title} tone={support.label === 'FULL' ? 'positive' : support.label === 'PARTIAL' ? 'neutral' : 'warning'}>{support.label}</Badge>}
        {typeof item.confidence === 'number' && <Badge tone="neutral">信頼度 {item.confidence.toFixed(2)}</Badge>}
        {item.owner && <Badge tone="neutral">{item.owner}</Badge>}
        {item.dueDate && <Badge tone="neutral">期限 {item.dueDate}</Badge>}
        {item.status && <Badge tone="neutral">{item.status}</Badge>}
        {evidence.length > 0 && (
          <button type="button" className="text-ds-xs text-teal-dark underline" aria-expanded={evidenceOpen} onClick={() => setEvidenceOpen((o) => !o)}>
            根拠を見る ({evidence.length})
          </button>
        )}
        <button type="button" className="ml-auto inline-flex items-center gap-1 text-ds-xs text-text-tertiary hover:text-text-primary" onClick={onHide}>
          <EyeOff className="h-3 w-3" aria-hidden />
          非表示
        </button>
      </div>
      {evidenceOpen && (
        <ul className="mt-2 flex flex-col gap-2 rounded-ds-sm bg-bg-secondary p-3 text-ds-sm" aria-label="根拠">
          {evidence.map((ev, i) => (
            <li key={i}>
              <p>“{ev.text ?? ''}”</p>
              <p className="flex items-center gap-2 font-numeric text-ds-xs text-text-secondary">
                {typeof ev.startMs === 'number' && <span>{stamp(ev.startMs / 1000)}{typeof ev.endMs === 'number' ? ` – ${stamp(ev.endMs / 1000)}` : ''}</span>}
                {typeof ev.startMs === 'number' && (
                  <button
                    type="button"
                    className="text-teal-dark underline"
                    onClick={() => {
                      seek((ev.startMs as number) / 1000, ev.segmentIds?.[0] ?? null);
                      setEvidenceOpen(false);
                    }}
                  >
                    トランスクリプトで見る
                  </button>
                )}
              </p>
            </li>
          ))}
        </ul>
      )}
    </article>
  );
}

function EarlierActions({ json }: { json: SummaryJson | null }) {
  const block = (title: string, empty: string, entries: SummaryJson['todos']) => (
    <Section title={title}>
      {entries.length === 0 ? (
        <p className="text-text-secondary">{empty}</p>
      ) : (
        entries.map((e, i) => (
          <div key={i} className="mb-3 last:mb-0">
            <p>{e.text}</p>
            <div className="mt-1 flex flex-wrap items-center gap-1.5">
              <Stamp sec={e.anchorMs !== undefined ? e.anchorMs / 1000 : undefined} segmentId={e.segmentIds[0] ?? null} />
              {e.priority && <Badge tone={priorityTone(e.priority)}>{e.priority}</Badge>}
              {e.status && <Badge tone={statusTone(e.status)}>{e.status}</Badge>}
              {e.confidence !== undefined && <Badge tone={isInferred(e) ? 'warning' : 'neutral'}>{e.confidence.toFixed(2)}</Badge>}
              <Badge tone="neutral">担当未設定</Badge>
              <Badge tone="neutral">期限未設定</Badge>
            </div>
          </div>
        ))
      )}
    </Section>
  );
  return (
    <div className="grid gap-4 md:grid-cols-2">
      {block('次のアクション', '次のアクションはありません。', json?.todos ?? [])}
      {block('決定事項', '決定事項はありません。', json?.decisions ?? [])}
    </div>
  );
}
