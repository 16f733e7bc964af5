import { useRef, useState } from 'react';
import { MoreHorizontal, X } from 'lucide-react';
import type { SessionRow } from '../../../api/records';
import { ContextMenu, type ContextMenuItem } from '../../../ui';
import { detailDate, detailDuration, detailMode, detailModeLabel } from '../lib/format';
import type { SessionDetailActions } from '../hooks/useSessionDetailActions';
import { FolderAssignMenu } from './FolderAssignMenu';
import { TagEditor } from './TagEditor';

export interface SessionDetailHeaderProps {
  session: SessionRow;
  actions: SessionDetailActions;
  /** "共有" of the menu: opens the share menu. */
  onShare: () => void;
  /** "エクスポート" of the menu: opens the export dialog. */
  onExport: () => void;
  onClose: () => void;
}

/** Title, date • duration • mode, folder and tags; "その他" (share, export, delete or leave) and "閉じる". */
export function SessionDetailHeader({ session, actions, onShare, onExport, onClose }: SessionDetailHeaderProps) {
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const owner = session.isOwner !== false;
  const mode = detailModeLabel(detailMode(session));
  const items: ContextMenuItem[] = [
    { label: '共有', onSelect: onShare },
    { label: 'エクスポート', onSelect: onExport },
    owner
      ? { label: '削除', destructive: true, onSelect: () => actions.setDeleteOpen(true) }
      : { label: 'このセッションから離れる', destructive: true, onSelect: () => actions.setLeaveOpen(true) },
  ];
  return (
    <header className="flex items-start gap-4 pb-4" data-testid="session-detail-header">
      <div className="min-w-0 flex-1">
        {/* A long title is cut to two lines; the whole of it shows on hover. */}
        <h1 className="line-clamp-2 font-display text-2xl font-semibold [overflow-wrap:anywhere]" title={session.title || undefined}>
          {session.title || '（無題）'}
        </h1>
        <p className="mt-1 flex flex-wrap items-center gap-x-2 font-numeric text-ds-sm text-text-secondary" data-testid="session-meta">
          <span>{detailDate(session)}</span>
          <span aria-hidden>•</span>
          <span>{detailDuration(session.durationSec)}</span>
          <span aria-hidden>•</span>
          {/* A mode of the backend's own is its text, cut to one line. */}
          <span className="min-w-0 max-w-[16rem] truncate" title={mode}>{mode}</span>
        </p>
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <FolderAssignMenu
            session={session}
            onChoose={(id) => void actions.moveToFolder(id)}
            onUnfile={() => void actions.moveToUnfiled()}
            onCreate={(name) => void actions.moveToNewFolder(name)}
          />
          <TagEditor tags={actions.tags} onAdd={actions.addTag} onRemove={actions.removeTag} />
        </div>
      </div>
      <div className="flex flex-none items-center gap-1">
        <button
          ref={moreRef}
          type="button"
          aria-label="その他"
          // No tooltip beside the menu this opens.
          title={menuAt ? undefined : 'その他'}
          aria-haspopup="menu"
          className="rounded-ds-sm p-2 text-text-secondary hover:bg-text-primary/5 hover:text-text-primary"
          onClick={() => {
            const r = moreRef.current?.getBoundingClientRect();
            setMenuAt(menuAt ? null : { x: r ? r.right - 160 : 0, y: r ? r.bottom + 4 : 0 });
          }}
        >
          <MoreHorizontal className="h-5 w-5" aria-hidden />
        </button>
        <button type="button" aria-label="閉じる" title="閉じる" className="rounded-ds-sm p-2 text-text-secondary hover:bg-text-primary/5 hover:text-text-primary" onClick={onClose}>
          <X className="h-5 w-5" aria-hidden />
        </button>
      </div>
      {menuAt && <ContextMenu x={menuAt.x} y={menuAt.y} items={items} label="その他" onClose={() => setMenuAt(null)} />}
    </header>
  );
}
