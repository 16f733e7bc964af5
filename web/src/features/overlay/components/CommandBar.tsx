import { GripVertical, ScrollText, Sparkles, X } from 'lucide-react';
import { canHideFromCapture, invoke } from '../../../bridge';
import { CAPTURE_UNSUPPORTED_TEXT } from '../../../lib/captureProtection';
import { sessionModeWord, statusText } from '../lib/labels';
import { closeNotice } from '../overlayEvents';
import { useOverlayStore } from '../overlayStore';
import { LevelDot } from './LevelDot';
import { withKey } from '../../../lib/keys';
import { useGlobalShortcuts } from '../../../ui';
import { OvButton, RecordingButtons, glass } from './controls';
import type { DragHandlers } from './dragHandlers';

export function CommandBar({ drag }: { drag: DragHandlers }) {
  const s = useOverlayStore();
  const global = useGlobalShortcuts();
  const expanded = s.mode === 'expanded';
  const toggleAssist = () => (s.assistOpen ? s.set({ assistOpen: false }) : s.set({ assistOpen: true, mode: 'expanded' }));
  return (
    <div>
      <div
        data-testid="overlay-command-bar"
        className={`flex h-12 cursor-grab items-center gap-2 rounded-[var(--ov-radius-lg)] px-2 ${glass}`}
        onMouseDown={drag.onMouseDown}
      >
        <GripVertical size={14} className="shrink-0 text-white/35" aria-hidden />
        <LevelDot size={28} level={s.isRecording ? s.audioLevel : 0} />
        <div
          role="button"
          tabIndex={-1}
          title="メインウィンドウを開く"
          className="min-w-0 flex-1 cursor-pointer select-none"
          onClick={() => drag.wasClick() && void invoke('toggle_main_window').catch(() => undefined)}
        >
          <div data-testid="overlay-status" className="truncate font-numeric text-[13px] text-white/92">{statusText(s)}</div>
          <div className="text-[11px] text-white/50">{sessionModeWord(s.sessionMode)} ▸</div>
        </div>
        {s.isRecording && (
          <RecordingButtons paused={s.isPaused} icon={14} />
        )}
        <OvButton
          // Alt+T only opens the panel.
          title={expanded ? 'パネルを閉じる' : withKey('文字起こしを表示', 'toggleTranscript', global)}
          tone={expanded && !s.assistOpen ? 'active' : 'plain'}
          onClick={() => s.set({ mode: expanded ? 'compact' : 'expanded' })}
        >
          <ScrollText size={14} />
        </OvButton>
        {s.isRecording && (
          <OvButton title="Assist" tone={s.assistOpen ? 'active' : 'plain'} onClick={toggleAssist}>
            <Sparkles size={14} />
            <span className="ml-1">Assist</span>
          </OvButton>
        )}
      </div>
      {s.notice !== null && (
        <div data-testid="overlay-notice" role="alert" className="mt-1 flex items-start gap-2 rounded-[var(--ov-radius-sm)] bg-[#ff453a]/25 px-2.5 py-1.5 text-[12px] text-white/92">
          <span className="min-w-0 flex-1 whitespace-pre-wrap break-words">{s.notice}</span>
          <button type="button" aria-label="閉じる" title="閉じる" className="flex-none rounded p-0.5 hover:bg-white/10" onClick={closeNotice}>
            <X size={12} />
          </button>
        </div>
      )}
      {s.captureProtected &&
        (canHideFromCapture() ? (
          <div className="mt-1 inline-block rounded-full bg-[#2ecdb0]/20 px-2 py-0.5 text-[11px] text-[#70e8ce]">画面共有から非表示</div>
        ) : (
          <div data-testid="capture-unsupported" className="mt-1 inline-block rounded-full bg-black/40 px-2 py-0.5 text-[11px] text-white/70">
            {CAPTURE_UNSUPPORTED_TEXT}
          </div>
        ))}
    </div>
  );
}
