// "ディレクトリライブラリ": the directory items with their counts, a new folder, and
// renaming and deleting a folder after the question.
import { useCallback, useState } from 'react';
import { Folder, FolderX, Inbox, Layers, MoreHorizontal } from 'lucide-react';
import { errorMessage } from '../../../api/errors';
import { folderColor } from '../../../lib/folderColor';
import { meetingSpaceStore } from '../../../stores/meetingSpaceStore';
import { Button, ConfirmDialog, ContextMenu, ErrorBanner } from '../../../ui';
import { FoldersReadFailure } from './FoldersReadFailure';
import type { DirectoryItem } from '../lib/directory';
import { NewFolderForm, nameKeys } from './NewFolderForm';

const EMPTY_NAME = 'フォルダ名を入力してください';

function ToneIcon({ item }: { item: DirectoryItem }) {
  const cls = 'h-4 w-4 flex-none';
  switch (item.tone) {
    case 'all': return <Layers className={`${cls} text-text-secondary`} aria-hidden />;
    case 'unfiled': return <Inbox className={`${cls} text-text-secondary`} aria-hidden />;
    case 'unknown': return <FolderX className={`${cls} text-text-tertiary`} aria-hidden />;
    default: return <Folder className={cls} style={{ color: folderColor(item.id) }} aria-hidden />;
  }
}

const field = 'h-8 min-w-0 flex-1 rounded-ds-sm border border-border-medium bg-bg-card px-2.5 text-ds-sm outline-none focus:border-teal';

export function DirectoryPanel({ items, selected }: { items: DirectoryItem[]; selected: string }) {
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ item: DirectoryItem; x: number; y: number } | null>(null);
  const [editing, setEditing] = useState<{ id: string; name: string } | null>(null);
  const [pendingDelete, setPendingDelete] = useState<DirectoryItem | null>(null);
  const [deleting, setDeleting] = useState(false);
  const closeMenu = useCallback(() => setMenu(null), []);

  const toggleForm = () => {
    setCreating((v) => !v);
    setNewName('');
    setCreateError(null);
  };

  const create = async () => {
    const name = newName.trim();
    if (name === '') return setCreateError(EMPTY_NAME);
    setSubmitting(true);
    setCreateError(null);
    try {
      const space = await meetingSpaceStore.getState().createSpace(name);
      meetingSpaceStore.getState().setSelectedDirectoryFilter(space.id);
      setCreating(false);
      setNewName('');
    } catch (e) {
      setCreateError(errorMessage(e));
    } finally {
      setSubmitting(false);
    }
  };

  const saveRename = async () => {
    if (!editing) return;
    const name = editing.name.trim();
    if (name === '') return setActionError(EMPTY_NAME);
    setActionError(null);
    try {
      await meetingSpaceStore.getState().renameSpace(editing.id, name);
      setEditing(null);
    } catch (e) {
      setActionError(errorMessage(e));
    }
  };

  const confirmDelete = async () => {
    if (!pendingDelete) return;
    setDeleting(true);
    setActionError(null);
    try {
      await meetingSpaceStore.getState().deleteSpace(pendingDelete.id);
    } catch (e) {
      setActionError(errorMessage(e));
    } finally {
      setDeleting(false);
      setPendingDelete(null);
    }
  };

  return (
    <section aria-label="ディレクトリライブラリ" className="flex min-h-0 flex-col gap-2" data-testid="directory-panel">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-ds-sm font-semibold text-text-secondary">ディレクトリライブラリ</h2>
        {/* No tooltip over the field this opens. */}
        <Button variant="ghost" size="small" title={creating ? undefined : '新しいフォルダを作成'} onClick={toggleForm}>
          {creating ? 'キャンセル' : '+ 新規'}
        </Button>
      </div>
      {creating && (
        <NewFolderForm
          name={newName}
          onName={setNewName}
          onSubmit={() => void create()}
          onCancel={toggleForm}
          busy={submitting}
          submitLabel={submitting ? '作成中…' : '作成'}
          className="flex flex-col gap-2 rounded-ds-md border border-border-medium bg-bg-card p-3"
          fieldClassName={field}
        >
          {createError && <p role="alert" className="text-ds-xs text-error">{createError}</p>}
        </NewFolderForm>
      )}
      {actionError && <ErrorBanner message={actionError} onClose={() => setActionError(null)} />}
      <FoldersReadFailure />
      <ul className="flex min-h-0 flex-col gap-0.5 overflow-y-auto scrollbar-thin">
        {items.map((item) => {
          const active = item.id === selected;
          if (editing?.id === item.id) {
            return (
              <li key={item.id} className="flex items-center gap-1.5 rounded-ds-sm bg-bg-card px-2 py-1.5">
                <ToneIcon item={item} />
                <input
                  autoFocus
                  type="text"
                  aria-label="フォルダ名"
                  value={editing.name}
                  onChange={(e) => setEditing({ id: item.id, name: e.target.value })}
                  onKeyDown={nameKeys(() => void saveRename(), () => setEditing(null))}
                  className={field}
                />
                <Button size="small" className="px-2" onClick={() => void saveRename()}>保存</Button>
                <Button variant="ghost" size="small" className="px-2" onClick={() => setEditing(null)}>キャンセル</Button>
              </li>
            );
          }
          return (
            <li key={item.id} className="group relative">
              <button
                type="button"
                aria-current={active || undefined}
                onClick={() => meetingSpaceStore.getState().setSelectedDirectoryFilter(item.id)}
                className={`flex w-full items-center gap-2 rounded-ds-sm px-2.5 py-2 text-left text-ds-sm transition-colors ${
                  active ? 'bg-teal/10 font-medium text-text-primary' : 'text-text-secondary hover:bg-text-primary/5 hover:text-text-primary'
                }`}
              >
                <ToneIcon item={item} />
                <span className="min-w-0 flex-1 truncate">{item.label}</span>
                <span className={`font-numeric text-ds-xs text-text-tertiary ${item.tone === 'folder' ? 'group-hover:invisible' : ''}`}>{item.count}</span>
              </button>
              {item.tone === 'folder' && (
                <button
                  type="button"
                  aria-label="フォルダメニュー"
                  title={menu?.item.id === item.id ? undefined : 'フォルダメニュー'}
                  onClick={(e) => {
                    const r = e.currentTarget.getBoundingClientRect();
                    setMenu({ item, x: r.left, y: r.bottom + 4 });
                  }}
                  className="absolute right-1.5 top-1/2 -translate-y-1/2 rounded-ds-xs p-1 text-text-secondary opacity-0 hover:bg-text-primary/10 focus-visible:opacity-100 group-hover:opacity-100"
                >
                  <MoreHorizontal className="h-4 w-4" aria-hidden />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label={menu.item.label}
          onClose={closeMenu}
          items={[
            { label: '名前を変更', onSelect: () => { setActionError(null); setEditing({ id: menu.item.id, name: menu.item.label }); } },
            { label: '削除…', destructive: true, onSelect: () => { setActionError(null); setPendingDelete(menu.item); } },
          ]}
        />
      )}
      {pendingDelete && (
        <ConfirmDialog
          title={`「${pendingDelete.label}」を削除しますか？`}
          message="セッション自体は削除されず、未分類に戻ります。"
          confirmLabel="削除する"
          busyLabel="削除中…"
          busy={deleting}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setPendingDelete(null)}
        />
      )}
    </section>
  );
}
