import { useCallback, useRef, useState } from 'react';
import { Check, ChevronDown, Folder, FolderPlus } from 'lucide-react';
import type { SessionRow } from '../../../api/records';
import { folderColor } from '../../../lib/folderColor';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { currentFolderId, folderChipLabel } from '../lib/detail';
import { useDismiss } from '../../../ui';

interface Props {
  session: SessionRow;
  onChoose: (spaceId: string) => void;
  onUnfile: () => void;
  onCreate: (name: string) => void;
}

/** The folder chip of the header and its menu of folders. */
export function FolderAssignMenu({ session, onChoose, onUnfile, onCreate }: Props) {
  const spaces = meetingSpaceStore((s) => s.spaces);
  const sessionToSpace = meetingSpaceStore((s) => s.sessionToSpace);
  const spaceNameFallback = meetingSpaceStore((s) => s.spaceNameFallback);
  const lookup = { spaces, sessionToSpace, spaceNameFallback };
  const current = currentFolderId(session, lookup);
  const label = folderChipLabel(session, lookup);
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    setOpen(false);
    setCreating(false);
    setName('');
  }, []);
  useDismiss(ref, open, close);
  const colorId = current ?? session.folderId ?? null;

  return (
    <div ref={ref} className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        className="inline-flex items-center gap-1.5 rounded-pill border border-border-medium px-2.5 py-0.5 text-ds-xs text-text-secondary hover:text-text-primary"
        onClick={() => (open ? close() : setOpen(true))}
        data-testid="folder-chip"
      >
        {colorId ? <span className="h-2 w-2 rounded-full" style={{ background: folderColor(colorId) }} aria-hidden /> : <Folder className="h-3 w-3" aria-hidden />}
        <span className="min-w-0 max-w-[14rem] truncate">{label}</span>
        <ChevronDown className="h-3 w-3 flex-none" aria-hidden />
      </button>
      {open && (
        <div role="menu" aria-label="フォルダに移動" className="absolute left-0 top-full z-30 mt-1 w-60 rounded-ds-md border border-border-medium bg-bg-surface p-1 text-ds-sm shadow-ds-md">
          <p className="px-3 py-1.5 text-ds-xs font-semibold text-text-secondary">フォルダに移動</p>
          <MenuRow
            label="未分類"
            checked={!current && !session.folderId}
            onSelect={() => {
              close();
              onUnfile();
            }}
          />
          <div className="max-h-56 overflow-y-auto">
            {spaces.map((sp) => (
              <MenuRow
                key={sp.id}
                label={sp.name}
                checked={sp.id === current}
                onSelect={() => {
                  close();
                  onChoose(sp.id);
                }}
              />
            ))}
          </div>
          <div className="mt-1 border-t border-border-light pt-1">
            {creating ? (
              <form
                className="flex gap-1 p-1"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (name.trim() === '') return;
                  const n = name;
                  close();
                  onCreate(n);
                }}
              >
                <input
                  autoFocus
                  aria-label="新しいフォルダ名"
                  placeholder="新しいフォルダ名"
                  className="h-8 min-w-0 flex-1 rounded-ds-sm border border-border-medium px-2 text-ds-sm outline-none"
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                />
                <button type="submit" disabled={name.trim() === ''} className="rounded-ds-sm bg-teal px-3 text-ds-sm text-white disabled:opacity-40">
                  作成
                </button>
              </form>
            ) : (
              <button
                type="button"
                role="menuitem"
                className="flex w-full items-center gap-2 rounded-ds-xs px-3 py-1.5 text-left hover:bg-text-primary/5"
                onClick={() => setCreating(true)}
              >
                <FolderPlus className="h-4 w-4" aria-hidden />
                新規フォルダを作成
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

function MenuRow({ label, checked, onSelect }: { label: string; checked: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={checked}
      className="flex w-full items-center gap-2 rounded-ds-xs px-3 py-1.5 text-left hover:bg-text-primary/5"
      onClick={onSelect}
    >
      <span className="w-4">{checked && <Check className="h-4 w-4 text-teal-dark" aria-hidden />}</span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
    </button>
  );
}
