import { BookOpen, Monitor, Search } from 'lucide-react';
import type React from 'react';
import { currentWindow, invoke } from '../bridge';
import { useAppModeStore } from '../stores/appModeStore';
import { useRecordingStore } from '../stores/recordingStore';
import { useUIStore } from '../stores/uiStore';
import { withKey } from '../lib/keys';
import { useGlobalShortcuts } from '../ui';

const NO_DRAG = 'a, button, input, textarea, select, label, [role="button"], [contenteditable], [data-no-drag]';

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h >= 1 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

function RecordingBadge() {
  const status = useRecordingStore((s) => s.status);
  const elapsedMs = useRecordingStore((s) => s.elapsedMs);
  const lang = useRecordingStore((s) => s.translationLanguage);
  const global = useGlobalShortcuts();
  if (status !== 'recording' && status !== 'paused') return null;
  return (
    <div data-testid="recording-badge" className="flex items-center gap-2 rounded-pill bg-bg-card px-3 py-1 shadow-ds-xs">
      <span className="h-2 w-2 rounded-full bg-error anim-dot-pulse anim-thrice" aria-hidden />
      <span className="font-numeric text-ds-xs">{formatElapsed(elapsedMs)}</span>
      {status === 'paused' && <span className="text-ds-xs text-text-secondary">一時停止</span>}
      {lang && <span className="font-numeric text-ds-xs text-text-secondary">{`${lang.toUpperCase()}→JA`}</span>}
      <button type="button" title={withKey('オーバーレイを表示', 'toggleOverlay', global)} onClick={() => invoke('show_overlay').catch(() => undefined)}>
        <Monitor className="h-3.5 w-3.5" aria-hidden />
      </button>
    </div>
  );
}

export function TopBar() {
  const mode = useAppModeStore((s) => s.mode);
  const setMode = useAppModeStore((s) => s.setMode);
  const setTutorialOpen = useUIStore((s) => s.setTutorialOpen);
  const setSearchOpen = useUIStore((s) => s.setSearchOpen);

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest(NO_DRAG)) return;
    e.preventDefault();
    currentWindow.startDragging().catch(() => undefined);
  };

  const seg = (active: boolean) =>
    `rounded-pill px-3 py-1 text-ds-xs font-medium transition ${active ? 'bg-bg-card text-text-primary shadow-ds-xs' : 'text-text-secondary hover:text-text-primary'}`;

  return (
    <header className="app-topbar app-topbar--revamp" onMouseDown={onMouseDown}>
      <div style={{ width: 78 }} className="flex-none" />
      <div className="flex flex-1 items-center justify-center gap-3">
        <div className="flex items-center gap-1 rounded-pill bg-bg-elevated p-0.5">
          <button type="button" className={seg(mode === 'notes')} onClick={() => setMode('notes')}>議事録</button>
          <button type="button" className={seg(mode === 'interview')} onClick={() => setMode('interview')}>面接</button>
        </div>
        <RecordingBadge />
      </div>
      <div style={{ width: 96 }} className="flex flex-none items-center justify-end gap-1 pr-3">
        <button type="button" title="機能ガイド" className="rounded-ds-sm p-1.5 text-text-secondary hover:bg-bg-elevated" onClick={() => setTutorialOpen(true)}>
          <BookOpen className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" title={withKey('検索', 'search')} className="rounded-ds-sm p-1.5 text-text-secondary hover:bg-bg-elevated" onClick={() => setSearchOpen(true)}>
          <Search className="h-4 w-4" aria-hidden />
        </button>
      </div>
    </header>
  );
}
