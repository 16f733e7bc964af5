import { Pause, Play, Square } from 'lucide-react';
import { formatElapsed } from '../lib/level';
import { overlayRequests } from '../overlayEvents';
import { useOverlayStore } from '../overlayStore';
import { LevelDot } from './LevelDot';
import { OvButton, glass } from './controls';
import type { DragHandlers } from './dragHandlers';

export function FoldedPill({ drag }: { drag: DragHandlers }) {
  const s = useOverlayStore();
  const status = s.isPaused ? 'paused' : s.isRecording ? 'recording' : 'idle';
  const dotColour = { paused: 'bg-[#f5a524]', recording: 'bg-[#ff453a] animate-pulse', idle: 'bg-white/40' }[status];
  return (
    <div
      data-testid="overlay-folded"
      className={`inline-flex cursor-grab items-center gap-2 rounded-[var(--ov-radius-pill)] py-1 pl-2 pr-1.5 ${glass}`}
      onMouseDown={drag.onMouseDown}
      onClick={() => drag.wasClick() && s.set({ mode: 'compact' })}
    >
      <LevelDot size={18} level={s.isRecording ? s.audioLevel : 0} />
      <span data-testid="overlay-status-dot" className={`status-${status} h-2 w-2 rounded-full ${dotColour}`} />
      {s.isRecording ? (
        <>
          <span className="font-numeric text-[12px] text-white/85">{formatElapsed(s.elapsedMs)}</span>
          <OvButton title={s.isPaused ? '再開' : '一時停止'} onClick={overlayRequests.togglePause}>
            {s.isPaused ? <Play size={12} /> : <Pause size={12} />}
          </OvButton>
          <OvButton title="停止して保存" tone="stop" onClick={overlayRequests.stop}>
            <Square size={11} fill="currentColor" />
          </OvButton>
        </>
      ) : (
        <span className="pr-1.5 text-[12px] text-white/80">開く</span>
      )}
    </div>
  );
}
