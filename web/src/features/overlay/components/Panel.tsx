import { useEffect, useRef, useState } from 'react';
import { Shield, ShieldOff, X } from 'lucide-react';
import { canHideFromCapture } from '../../../bridge';
import { withKey } from '../../../lib/keys';
import { BlockText, useGlobalShortcuts } from '../../../ui';
import { footerCount, panelBadge } from '../lib/labels';
import { overlayRequests } from '../overlayEvents';
import { useOverlayStore } from '../overlayStore';
import { AssistSection } from './AssistSection';
import { LevelOrb } from './LevelOrb';
import { OvButton, panelSurface } from './controls';

const SCROLLED_UP_PX = 40;
/** The panel holds the newest blocks of a long text, many panels full. */
const LIVE_BLOCKS = 24;

function Waiting() {
  return (
    <div className="flex flex-col items-center gap-2 py-4">
      <LevelOrb size={64} />
      <p className="text-[12px] text-white/50">音声を待機中...</p>
    </div>
  );
}

function InterviewView() {
  const s = useOverlayStore();
  return (
    <div className="space-y-2 text-[13px]">
      <p className="text-[11px] text-[#70e8ce]">面接練習 · AIコーチモード</p>
      {s.interviewMessages.map((m) => (
        <div key={m.timestamp + m.role} className={m.role === 'ai' ? 'rounded-lg bg-[#2ecdb0]/10 p-2' : 'p-1'}>
          <p className="text-[11px] text-white/55">{m.role === 'ai' ? '💡 AI コーチ' : '🎤 面接官'}</p>
          <p className="whitespace-pre-wrap">{m.text}</p>
        </div>
      ))}
      {s.assistLoading && (
        <div className="rounded-lg bg-[#2ecdb0]/10 p-2">
          <p className="text-[11px] text-white/55">💡 AI コーチ</p>
          <p className="text-white/60">回答を生成中...</p>
        </div>
      )}
      {s.partialText && (
        <div className="p-1">
          <p className="text-[11px] text-white/55">🎤 現在の発話</p>
          <p className="whitespace-pre-wrap text-white/80">{s.partialText.slice(-200)}</p>
        </div>
      )}
    </div>
  );
}

function TranslationView() {
  const s = useOverlayStore();
  if (s.translationChunks.length === 0 && !s.pendingOriginal) return <Waiting />;
  const key = (s.translationLanguage ?? '').toUpperCase() || 'EN';
  return (
    <div className="flex gap-3">
      <LevelOrb size={44} />
      <div className="min-w-0 flex-1 space-y-2 text-[13px]">
        {s.translationChunks.map((c, i) => (
          <div key={i} data-testid="translation-chunk" className="space-y-0.5">
            <p className="text-white/60"><span className="mr-1.5 font-numeric text-[10px] text-white/40">{key}</span>{c.original}</p>
            <p className="text-white/92"><span className="mr-1.5 font-numeric text-[10px] text-[#70e8ce]">JA</span>{c.translated}</p>
          </div>
        ))}
        {s.pendingOriginal && (
          <div className="space-y-0.5">
            <p className="text-white/60"><span className="mr-1.5 font-numeric text-[10px] text-white/40">{key}</span>{s.pendingOriginal}</p>
            <p className="text-white/45">翻訳中...</p>
          </div>
        )}
      </div>
    </div>
  );
}

function TranscriptView() {
  const text = useOverlayStore((s) => s.partialText);
  const appended = useOverlayStore((s) => s.partialAppended);
  if (!text) return <Waiting />;
  return (
    <div className="flex gap-3">
      <LevelOrb size={44} />
      <BlockText testId="overlay-transcript" className="min-w-0 flex-1 text-[14px] leading-6 text-white/92" text={text} appended={appended} newest={LIVE_BLOCKS} fromEnd />
    </div>
  );
}

export function Panel() {
  const s = useOverlayStore();
  const global = useGlobalShortcuts();
  // Where the windows cannot be kept out of capture, the shield never looks as if they were.
  const canHide = canHideFromCapture();
  const hidden = s.captureProtected && canHide;
  const area = useRef<HTMLDivElement>(null);
  const [scrolledUp, setScrolledUp] = useState(false);

  useEffect(() => {
    const el = area.current;
    if (!el || s.assistOpen || scrolledUp) return;
    el.scrollTop = el.scrollHeight;
  }, [s.partialText, s.translationChunks.length, s.pendingOriginal, s.assistOpen, scrolledUp]);

  const onScroll = () => {
    const el = area.current;
    if (el) setScrolledUp(el.scrollHeight - el.scrollTop - el.clientHeight > SCROLLED_UP_PX);
  };

  return (
    <section data-testid="overlay-panel" className={`mt-2 overflow-hidden rounded-[var(--ov-radius-lg)] ${panelSurface}`}>
      <header className="flex items-center gap-2 border-b border-white/10 px-3 py-2">
        <h2 className="text-[13px] font-semibold">{s.translationLanguage ? '翻訳' : '文字起こし'}</h2>
        <span className="rounded-full bg-white/10 px-2 py-0.5 font-numeric text-[10px] text-white/70">{panelBadge(s.translationLanguage, s.sttMode)}</span>
        <span className="flex-1" />
        <OvButton
          title={withKey(hidden ? '画面共有に表示する' : canHide ? '画面共有から隠す' : 'シールドモード', 'toggleShield', global)}
          tone={hidden ? 'active' : 'plain'}
          onClick={overlayRequests.toggleShield}
        >
          {hidden ? <ShieldOff size={14} /> : <Shield size={14} />}
        </OvButton>
        <OvButton title="閉じる" onClick={() => s.set({ mode: 'compact' })}>
          <X size={14} />
        </OvButton>
      </header>
      <div className="relative">
        <div ref={area} onScroll={onScroll} className="scrollbar-thin max-h-[440px] overflow-y-auto px-3 py-3">
          {s.assistOpen ? <AssistSection /> : s.sessionMode === 'interview' ? <InterviewView /> : s.translationLanguage ? <TranslationView /> : <TranscriptView />}
        </div>
        {scrolledUp && !s.assistOpen && (
          <button
            type="button"
            className="absolute bottom-2 right-3 rounded-full bg-white/15 px-2.5 py-1 text-[11px] text-white/90"
            onClick={() => area.current?.scrollTo({ top: area.current.scrollHeight, behavior: 'smooth' })}
          >
            ↓ 最新へ
          </button>
        )}
      </div>
      <footer className="flex items-center gap-2 border-t border-white/10 px-3 py-1.5 text-[11px] text-white/55">
        <span className={`h-1.5 w-1.5 rounded-full ${s.audioLevel > 0.05 ? 'bg-[#30d158]' : 'bg-white/30'}`} />
        <span>{s.audioLevel > 0.05 ? '音声検出中' : '待機中'}</span>
        <span className="flex-1" />
        <span className="font-numeric">{footerCount(s.translationLanguage, s.translationChunks.length, s.partialText)}</span>
      </footer>
    </section>
  );
}
