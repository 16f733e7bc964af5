import { formatElapsed } from '../lib/level';
import { useOverlayStore } from '../overlayStore';
import { LevelDot } from './LevelDot';
import { RecordingButtons, glass } from './controls';
import type { DragHandlers } from './dragHandlers';

export function FoldedPill({ drag }: { drag: DragHandlers }) {
  const s = useOverlayStore();
  const status = s.isPaused ? 'paused' : s.isRecording ? 'recording' : 'idle';
  const dotColour = { paused: 'bg-[#f5a524]', recording: 'bg-[#ff453a] animate-pulse anim-thrice', idle: 'bg-white/40' }[status];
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
          <RecordingButtons paused={s.isPaused} icon={12} />
        </>
      ) : (
        <span className="pr-1.5 text-[12px] text-white/80">開く</span>
      )}
    </div>
  );
}
