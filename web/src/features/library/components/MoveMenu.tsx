// The move menu of the multi-selection: back to unfiled, a folder, or a new folder.
import { useState, type RefObject } from 'react';
import { Folder, Inbox } from 'lucide-react';
import { folderColor } from '../../../lib/folderColor';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { usePressOutside } from '../../../ui';
import { moveSelection, moveSelectionToNewFolder } from '../batchActions';
import type { DirectoryItem } from '../lib/directory';
import { NewFolderForm } from './NewFolderForm';

export interface MoveMenuProps {
  count: number;
  items: DirectoryItem[];
  moving: boolean;
  setMoving: (v: boolean) => void;
  onClose: () => void;
  /** Presses inside it (the menu and its button) do not close the menu. */
  boundary: RefObject<HTMLElement | null>;
}

export function MoveMenu({ count, items, moving, setMoving, onClose, boundary }: MoveMenuProps) {
  const spaces = meetingSpaceStore((s) => s.spaces);
  const [error, setError] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');

  usePressOutside(boundary, true, onClose);

  const run = async (move: () => Promise<string | null>) => {
    setMoving(true);
    setError(null);
    const failure = await move();
    setMoving(false);
    if (failure === null) onClose();
    else setError(failure);
  };

  const moveToNew = () => void run(() => moveSelectionToNewFolder(name));

  const countOf = (id: string) => items.find((i) => i.id === id)?.count ?? 0;
  const entry = 'flex w-full items-center gap-2 rounded-ds-xs px-3 py-1.5 text-left text-ds-sm hover:bg-text-primary/5 disabled:opacity-50';

  return (
    <div
      role="dialog"
      aria-label={`${count}件の移動先を選択`}
      data-testid="move-menu"
      className="absolute left-0 top-full z-30 mt-1 flex w-72 flex-col gap-1 rounded-ds-md border border-border-medium bg-bg-surface p-1.5 shadow-ds-md"
    >
      <p className="px-3 pb-1 pt-1.5 text-ds-xs font-semibold text-text-secondary">{`${count}件の移動先を選択`}</p>
      {error && <p role="alert" className="px-3 text-ds-xs text-error">{error}</p>}
      <button type="button" className={entry} disabled={moving} onClick={() => void run(() => moveSelection(null))}>
        <Inbox className="h-4 w-4 text-text-secondary" aria-hidden />
        未分類に戻す
      </button>
      <div className="flex max-h-60 flex-col overflow-y-auto scrollbar-thin">
        {spaces
          .filter((sp) => sp.origin === 'server')
          .map((sp) => (
            <button key={sp.id} type="button" className={entry} disabled={moving} onClick={() => void run(() => moveSelection(sp.id))}>
              <Folder className="h-4 w-4 flex-none" style={{ color: folderColor(sp.id) }} aria-hidden />
              <span className="min-w-0 flex-1 truncate">{sp.name}</span>
              <span className="font-numeric text-ds-xs text-text-tertiary">{countOf(sp.id)}</span>
            </button>
          ))}
      </div>
      <hr className="border-border-light" />
      {naming ? (
        <NewFolderForm
          name={name}
          onName={setName}
          onSubmit={moveToNew}
          onCancel={() => setNaming(false)}
          busy={moving}
          submitLabel="作成して移動"
          className="flex flex-col gap-2 p-2"
          fieldClassName="h-8 rounded-ds-sm border border-border-medium bg-bg-card px-2.5 text-ds-sm outline-none focus:border-teal"
        />
      ) : (
        <button type="button" className={`${entry} text-teal-dark`} disabled={moving} onClick={() => setNaming(true)}>
          + 新しいフォルダに移動
        </button>
      )}
    </div>
  );
}
