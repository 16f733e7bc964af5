import { useCallback, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { Check } from 'lucide-react';
import type { SessionRow } from '../api/records';
import { shownFailure } from '../api/errors';
import { folderColor } from '../lib/folderColor';
import {
  UNTITLED_SESSION,
  canManageSession,
  cardDate,
  displayedMode,
  shortDuration,
  folderChip,
  modeLabel,
  sessionStatus,
  type StatusTone,
} from '../lib/sessionRow';
import { meetingSpaceStore } from '../stores/meetingSpaceStore';
import { deleteSessionEverywhere } from '../stores/sessionStore';
import { ConfirmDialog, DELETE_SESSION_TEXTS } from './ConfirmDialog';
import { ContextMenu, type ContextMenuItem } from './ContextMenu';

export interface SessionCardProps {
  session: SessionRow;
  /** A click on the card (and the menu's "開く"): the screen opens or toggles it. */
  onClick: (session: SessionRow) => void;
  /**
   * Multi-select mode: a check box in front toggles without opening. It is drawn only: the
   * list holding the card tells its selection and toggles it by keyboard.
   */
  selectable?: boolean;
  selected?: boolean;
  onToggleSelect?: (session: SessionRow) => void;
  /** Highlighted (the open or the keyboard-focused session). */
  active?: boolean;
  /** A button of its own, in the Tab order (Enter or Space opens it); not inside a list that moves the focus itself. */
  focusable?: boolean;
}

const DOT: Record<StatusTone, string> = {
  muted: 'bg-gray-400 opacity-50',
  live: 'bg-red-500 animate-pulse anim-thrice',
  neutral: 'bg-gray-400',
  done: 'bg-teal',
  error: 'bg-red-500',
};

export function SessionCard({ session, onClick, selectable = false, selected = false, onToggleSelect, active = false, focusable = false }: SessionCardProps) {
  const sessionToSpace = meetingSpaceStore((s) => s.sessionToSpace);
  const spaces = meetingSpaceStore((s) => s.spaces);
  const spaceNameFallback = meetingSpaceStore((s) => s.spaceNameFallback);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  const title = session.title || UNTITLED_SESSION;
  const status = typeof session.status === 'string' && session.status !== '' ? sessionStatus(session.status) : null;
  const chip = folderChip(session, { sessionToSpace, spaces, spaceNameFallback });
  const mode = typeof session.mode === 'string' && session.mode !== '' ? modeLabel(displayedMode(session)) : null;
  const date = cardDate(session.createdAt);
  const minutes = shortDuration(session.durationSec);
  const chunks = typeof session.transcriptChunkCount === 'number' && session.transcriptChunkCount > 0 ? `${session.transcriptChunkCount}ch` : null;

  const items: ContextMenuItem[] = [
    { label: '開く', onSelect: () => onClick(session) },
    { label: 'タイトルをコピー', onSelect: () => void navigator.clipboard?.writeText(title).catch(() => undefined) },
  ];
  if (canManageSession(session)) {
    items.push({ label: '削除', destructive: true, onSelect: () => { setDeleteError(null); setConfirm(true); } });
  }

  const confirmDelete = async () => {
    setDeleting(true);
    setDeleteError(null);
    try {
      await deleteSessionEverywhere(session.id);
      setConfirm(false);
    } catch (e) {
      console.error('Failed to delete session:', e);
      setDeleteError(shownFailure('[SessionCard] delete failed:', e, 'セッションを削除できませんでした'));
    } finally {
      setDeleting(false);
    }
  };

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };
  const asButton = focusable
    ? {
        role: 'button',
        tabIndex: 0,
        onKeyDown: (e: KeyboardEvent) => {
          if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
          e.preventDefault();
          onClick(session);
        },
      }
    : {};

  return (
    <>
      <div
        data-testid="session-card"
        data-session-id={session.id}
        aria-current={active || undefined}
        onClick={() => onClick(session)}
        onContextMenu={onContextMenu}
        {...asButton}
        className={`flex cursor-pointer items-start gap-3 rounded-ds-lg border px-4 py-3 transition-colors ${
          active ? 'border-teal/40 bg-teal/5' : 'border-border-light bg-bg-card hover:bg-bg-secondary'
        }`}
      >
        {selectable && (
          <span
            aria-hidden
            data-testid="select-box"
            data-checked={selected}
            onClick={(e) => {
              e.stopPropagation();
              onToggleSelect?.(session);
            }}
            className={`mt-1 flex h-4 w-4 flex-none items-center justify-center rounded-ds-xs border ${selected ? 'border-teal bg-teal text-white' : 'border-border-medium bg-bg-card'}`}
          >
            {selected && <Check className="h-3 w-3" />}
          </span>
        )}
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            {status && <span role="img" aria-label={status.label} title={status.label} className={`h-2 w-2 flex-none rounded-full ${DOT[status.tone]}`} />}
            <p className="truncate text-ds-base font-medium">{title}</p>
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-ds-xs text-text-secondary">
            {chip && (
              <span className="inline-flex max-w-48 items-center gap-1.5 rounded-pill bg-text-primary/5 px-2 py-0.5" data-testid="folder-chip">
                <span className="h-2 w-2 flex-none rounded-full" style={{ backgroundColor: folderColor(chip.colorId) }} aria-hidden />
                <span className="truncate">{chip.label}</span>
              </span>
            )}
            {mode && <span>{mode}</span>}
            {date && <span className="font-numeric">{date}</span>}
            {minutes && <span>{minutes}</span>}
            {chunks && <span className="font-numeric">{chunks}</span>}
          </div>
        </div>
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={items} onClose={closeMenu} label={title} />}
      {confirm && (
        <ConfirmDialog
          {...DELETE_SESSION_TEXTS}
          busy={deleting}
          error={deleteError}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setConfirm(false)}
        />
      )}
    </>
  );
}
