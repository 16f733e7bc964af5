import type { ReactNode } from 'react';
import { Pause, Play, Square } from 'lucide-react';
import { overlayRequests } from '../overlayEvents';

/** A round icon button of the overlay's glass surfaces. */
export function OvButton({ title, onClick, children, tone = 'plain', disabled }: {
  title: string; onClick: () => void; children: ReactNode; tone?: 'plain' | 'stop' | 'active'; disabled?: boolean;
}) {
  const tones = {
    plain: 'text-white/80 hover:bg-white/10',
    stop: 'text-[#ff6b5e] hover:bg-[#ff453a]/15',
    active: 'bg-[#2ecdb0]/20 text-[#70e8ce] hover:bg-[#2ecdb0]/30',
  };
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex h-7 min-w-7 items-center justify-center rounded-full px-1.5 text-[12px] transition-colors disabled:opacity-40 ${tones[tone]}`}
    >
      {children}
    </button>
  );
}

// No backdrop blur: behind the overlay's surfaces lies nothing of the page (the window is
// clear), so it would change no pixel, yet the engine would blur at every frame.
const edge = 'border border-white/10 text-white/90 shadow-[0_12px_32px_rgba(0,0,0,0.35)]';
export const glass = `${edge} bg-[rgba(16,18,22,0.86)]`;
/** The panel's surface: opaque, so that the windows below never show through its text. */
export const panelSurface = `${edge} bg-bg-surface`;

/** Pause/resume and stop of the recording. No key resumes: Alt+R stops a paused recording. */
export function RecordingButtons({ paused, icon }: { paused: boolean; icon: number }) {
  return (
    <>
      <OvButton title={paused ? '再開' : '一時停止'} onClick={overlayRequests.togglePause}>
        {paused ? <Play size={icon} /> : <Pause size={icon} />}
      </OvButton>
      <OvButton title="停止して保存" tone="stop" onClick={overlayRequests.stop}>
        <Square size={icon - 1} fill="currentColor" />
      </OvButton>
    </>
  );
}
