import { useEffect, useRef } from 'react';
import { followOrbThemeChanges } from '../../stores/orbThemeStore';
import { CommandBar } from './components/CommandBar';
import { FoldedPill } from './components/FoldedPill';
import { Panel } from './components/Panel';
import { useOverlayWindow } from './hooks/useOverlayWindow';
import { startInterviewAutoQuestion, startOverlayEvents } from './overlayEvents';
import { useOverlayStore } from './overlayStore';

/** The overlay window's application: a pill, a command bar, or the bar with its panel. */
export function OverlayApp() {
  const mode = useOverlayStore((s) => s.mode);
  const root = useRef<HTMLDivElement>(null);
  const drag = useOverlayWindow(root);

  useEffect(() => startOverlayEvents(), []);
  useEffect(() => startInterviewAutoQuestion(), []);
  useEffect(() => followOrbThemeChanges(), []);

  return (
    <div ref={root} data-testid="overlay-app" data-mode={mode} className="w-full select-none p-0.5 text-white/90">
      {mode === 'folded' && <FoldedPill drag={drag} />}
      {(mode === 'compact' || mode === 'answer' || mode === 'expanded') && <CommandBar drag={drag} />}
      {mode === 'expanded' && <Panel />}
    </div>
  );
}
