import { useState } from 'react';
import { Send } from 'lucide-react';
import { invoke, type AssistPreset } from '../../../bridge';
import { answerPieces, quoteTarget } from '../lib/markup';
import { overlayRequests } from '../overlayEvents';
import { useOverlayStore } from '../overlayStore';

export const PRESETS: { preset: AssistPreset; label: string }[] = [
  { preset: 'summary', label: '要約' },
  { preset: 'keypoints', label: 'キーポイント' },
  { preset: 'todos', label: 'TODO' },
  { preset: 'what_to_say', label: 'What should I say?' },
  { preset: 'fact_check', label: '検証' },
  { preset: 'screen_summary', label: '画面要約' },
  { preset: 'terms', label: '用語解説' },
];

const focusInput = () => void invoke('focus_overlay_for_input').catch(() => undefined);
const unfocusInput = () => void invoke('unfocus_overlay_input').catch(() => undefined);

function Answer({ text }: { text: string }) {
  return (
    <div data-testid="assist-answer" className="space-y-1 text-[13px] leading-6 text-white/92">
      {text.split('\n').map((line, i) => (
        <p key={i} className="min-h-[1em] whitespace-pre-wrap">
          {answerPieces(line).map((p, j) => (p.bold ? <strong key={j} className="font-semibold text-white">{p.text}</strong> : <span key={j}>{p.text}</span>))}
        </p>
      ))}
    </div>
  );
}

function FactCheckView() {
  const fc = useOverlayStore((s) => s.assistFactCheck);
  if (!fc) return null;
  return (
    <div data-testid="fact-check" className="space-y-1.5 rounded-[var(--ov-radius-md)] border border-[#d98e3f]/40 bg-[#d98e3f]/10 p-3 text-[13px]">
      <div className="flex items-center gap-2">
        <h4 className="font-semibold">Fact Check</h4>
        {fc.verdictLabel && <span className="rounded-full bg-[#d98e3f]/25 px-2 py-0.5 text-[11px] text-[#f3c58f]">{fc.verdictLabel}</span>}
      </div>
      {fc.targetText && <blockquote className="border-l-2 border-white/25 pl-2 text-white/70">「{quoteTarget(fc.targetText)}」</blockquote>}
      {fc.summary && <p>{fc.summary}</p>}
      {Array.isArray(fc.reasons) && fc.reasons.length > 0 && (
        <ul className="list-disc space-y-0.5 pl-5 text-white/80">
          {fc.reasons.map((r, i) => <li key={i}>{String(r)}</li>)}
        </ul>
      )}
      {fc.safeReply && <p className="text-white/85"><span className="text-white/55">確認フレーズ:</span> {fc.safeReply}</p>}
      {fc.needsWebVerification && <p className="text-[12px] text-[#70e8ce]">🌐 最新情報の確認が推奨されます。AIチャットで深掘りできます。</p>}
      <p className="text-[11px] text-white/45">※ 文字起こし結果を前提に検証しています。聞き取り誤差がある場合は判定がずれる可能性があります。</p>
    </div>
  );
}

const heading = 'mb-1 text-[11px] font-semibold uppercase tracking-wide text-white/50';

export function AssistSection() {
  const s = useOverlayStore();
  const [question, setQuestion] = useState('');
  const send = () => {
    const q = question.trim();
    if (!q || s.assistLoading) return;
    setQuestion('');
    overlayRequests.ask(q, null);
  };
  return (
    <div data-testid="assist-section" className="space-y-3">
      <h3 className="text-[13px] font-semibold">Assist</h3>
      <div className="flex flex-wrap gap-1.5">
        {PRESETS.map((p) => (
          <button
            key={p.preset}
            type="button"
            disabled={s.assistLoading}
            onClick={() => overlayRequests.ask(p.label, p.preset)}
            className="rounded-full border border-white/15 bg-white/5 px-2.5 py-1 text-[12px] text-white/85 hover:bg-white/10 disabled:opacity-40"
          >
            {p.label}
          </button>
        ))}
      </div>
      <div className="flex items-center gap-1.5">
        <input
          value={question}
          placeholder="質問を入力..."
          aria-label="質問を入力..."
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !e.nativeEvent.isComposing && send()}
          onMouseDown={focusInput}
          onFocus={focusInput}
          onBlur={unfocusInput}
          className="h-8 min-w-0 flex-1 rounded-[var(--ov-radius-sm)] border border-white/15 bg-black/30 px-2.5 text-[13px] text-white placeholder:text-white/40 focus:border-[#2ecdb0]/60 focus:outline-none"
        />
        <button
          type="button"
          title="送信"
          aria-label="送信"
          disabled={s.assistLoading || question.trim() === ''}
          onClick={send}
          className="inline-flex h-8 w-8 items-center justify-center rounded-[var(--ov-radius-sm)] bg-[#2ecdb0]/25 text-[#70e8ce] disabled:opacity-40"
        >
          <Send size={14} />
        </button>
      </div>
      {s.assistQuery && <p className="text-[12px] text-white/55">Q. {s.assistQuery}</p>}
      {s.assistLoading && !s.assistAnswer && <p className="text-[12px] text-white/55">回答を生成中...</p>}
      <FactCheckView />
      {s.assistAnswer && <Answer text={s.assistAnswer} />}
      {s.assistSummary && (
        <div>
          <h4 className={heading}>要約</h4>
          <p className="text-[13px]">{s.assistSummary}</p>
        </div>
      )}
      {s.assistDecisions.length > 0 && (
        <div>
          <h4 className={heading}>決定事項</h4>
          <ul className="list-disc pl-5 text-[13px]">{s.assistDecisions.map((d, i) => <li key={i}>{String(d)}</li>)}</ul>
        </div>
      )}
      {s.assistTodos.length > 0 && (
        <div>
          <h4 className={heading}>TODO</h4>
          <ul className="list-disc pl-5 text-[13px]">
            {s.assistTodos.map((t, i) => (
              <li key={i}>{String(t?.task ?? '')}{t?.owner ? ` (${String(t.owner)})` : ''}{t?.due ? ` 〜${String(t.due)}` : ''}</li>
            ))}
          </ul>
        </div>
      )}
      {s.assistFollowups.length > 0 && (
        <div>
          <h4 className={heading}>確認すべき質問</h4>
          <div className="flex flex-col items-start gap-1">
            {s.assistFollowups.map((q, i) => (
              <button key={i} type="button" disabled={s.assistLoading} onClick={() => overlayRequests.followUp(String(q))}
                className="rounded-lg bg-white/5 px-2 py-1 text-left text-[12px] text-white/85 hover:bg-white/10">
                {String(q)}
              </button>
            ))}
          </div>
        </div>
      )}
      {s.assistError && <p role="alert" className="text-[12px] text-[#ff6b5e]">{s.assistError}</p>}
    </div>
  );
}
