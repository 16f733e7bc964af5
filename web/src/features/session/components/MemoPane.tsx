// The memo tab: the user's notes on the session (saved with the button or its key,
// which the detail pane's layer answers) and up to three image notes, added from the
// picker, a drop on the notes or a paste.
import { useCallback, useLayoutEffect, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { ImagePlus, Trash2, X } from 'lucide-react';
import type { ImageNote } from '../../../api/images';
import { Button, ConfirmDialog, HiddenFileInput, Modal, ReadFailure, SpinnerIcon } from '../../../ui';
import { useMemoImages, type PendingUpload } from '../hooks/useMemoImages';
import { MAX_IMAGES, MEMO_TEXTS, pastedImages } from '../lib/memo';
import { withKey } from '../../../lib/keys';

export interface MemoPaneProps {
  sessionId: string;
  canManage: boolean;
  notes: string;
  /** The text shown is not saved yet. */
  unsaved: boolean;
  /** Notes saved (elsewhere) since the draft was begun over older ones: shown beside it until the user chooses. */
  newerSaved: string | null;
  isSaving: boolean;
  onChange: (text: string) => void;
  onChoose: (keep: 'draft' | 'saved') => void;
  onSave: () => void;
}

const PLACEHOLDER = {
  manage: 'この会議について、自分の言葉で書き残す（画像はドラッグ&ドロップ / ペースト / 下のボタンから追加できます）',
  view: 'このセッションについてのメモ（このセッションは閲覧のみ）',
};

export function MemoPane({ sessionId, canManage, notes, unsaved, newerSaved, isSaving, onChange, onChoose, onSave }: MemoPaneProps) {
  const m = useMemoImages(sessionId);
  const [enlarged, setEnlarged] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  // The notes area grows with its text.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.max(280, el.scrollHeight)}px`;
  }, [notes]);

  const held = m.images.length + m.pending.length;
  const room = Math.max(0, MAX_IMAGES - held);
  const uploading = m.pending.length > 0;

  const onDragOver = (e: DragEvent) => {
    if (!Array.from(e.dataTransfer.types).includes('Files')) return;
    e.preventDefault();
    if (canManage) setDragOver(true);
  };
  const onDrop = (e: DragEvent) => {
    if (e.dataTransfer.files.length === 0) return;
    // Files never open in the window; only managers add them.
    e.preventDefault();
    setDragOver(false);
    if (canManage) void m.addFiles(Array.from(e.dataTransfer.files));
  };

  const closeLightbox = useCallback(() => setEnlarged(null), []);
  const shown = m.images.find((i) => i.url === enlarged) ?? null;
  const confirming = m.images.find((i) => i.id === m.confirmId) ?? null;

  return (
    <section className="flex flex-col gap-4 p-1" data-testid="memo-pane">
      <header>
        <h2 className="text-ds-base font-semibold">メモ</h2>
        <p className="text-ds-sm text-text-secondary">
          このセッションに紐づく自分のメモ
          {unsaved && (
            <span className="ml-2 rounded-ds-sm bg-[var(--brand-amber-soft)] px-1.5 py-0.5 text-ds-xs font-medium text-[var(--brand-amber)]" data-testid="memo-unsaved">
              未保存
            </span>
          )}
        </p>
      </header>

      {newerSaved !== null && (
        <section aria-label="保存済みのメモ" className="flex flex-col gap-2 rounded-ds-md border border-[var(--brand-amber)] bg-[var(--brand-amber-soft)] p-3 text-ds-sm" data-testid="memo-conflict">
          <p>{MEMO_TEXTS.newerSaved}</p>
          <p className="text-ds-xs font-semibold text-text-secondary">保存済みのメモ</p>
          <p className="whitespace-pre-wrap break-words rounded-ds-sm bg-bg-card p-2" data-testid="memo-newer-saved">{newerSaved === '' ? '（空）' : newerSaved}</p>
          <div className="flex gap-2">
            <Button size="small" onClick={() => onChoose('draft')}>下書きを残す</Button>
            <Button size="small" variant="secondary" onClick={() => onChoose('saved')}>保存済みのメモに戻す</Button>
          </div>
        </section>
      )}

      <textarea
        ref={area}
        aria-label="メモ"
        value={notes}
        readOnly={!canManage}
        placeholder={canManage ? PLACEHOLDER.manage : PLACEHOLDER.view}
        onChange={(e) => onChange(e.target.value)}
        onDragOver={onDragOver}
        onDragLeave={() => setDragOver(false)}
        onDrop={onDrop}
        onPaste={(e) => {
          if (!canManage) return;
          const files = pastedImages(e.clipboardData);
          if (files.length === 0) return;
          e.preventDefault();
          void m.addFiles(files);
        }}
        data-drag-over={dragOver || undefined}
        className={`min-h-[280px] w-full resize-none overflow-hidden rounded-ds-md border bg-bg-card p-4 text-ds-sm leading-relaxed outline-none focus:border-teal ${dragOver ? 'border-teal bg-teal-light ring-2 ring-teal/40' : 'border-border-medium'}`}
      />

      <div className="flex items-center gap-3">
        {canManage && (
          <>
            <HiddenFileInput ref={picker} accept="image/jpeg,image/png" multiple testId="memo-image-input" onFiles={(files) => void m.addFiles(files)} />
            <Button variant="secondary" size="small" leadingIcon={<ImagePlus className="h-4 w-4" aria-hidden />} disabled={uploading || room === 0 || m.listError !== null} onClick={() => picker.current?.click()}>
              {uploading ? `アップロード中...（${m.pending.length}）` : room === 0 ? `上限 ${MAX_IMAGES} 枚に到達` : '画像を追加'}
            </Button>
            {!uploading && (
              <span className="text-ds-xs text-text-secondary">
                {room === 0 ? '追加で保存したい場合は、どれか 1 枚を削除してください' : `残り ${room} / ${MAX_IMAGES} 枚・JPEG / PNG・ペーストやドラッグ&ドロップも可`}
              </span>
            )}
          </>
        )}
        {canManage && (
          <Button className="ml-auto" size="small" disabled={isSaving || newerSaved !== null} onClick={onSave}>
            {isSaving ? '保存中...' : withKey('保存', 'saveMemo')}
          </Button>
        )}
      </div>

      <Gallery
        images={m.images}
        pending={m.pending}
        isLoading={m.isLoading}
        error={m.error}
        listFailure={m.listError === null ? null : <ReadFailure className="mt-2" title={MEMO_TEXTS.listFailed} error={m.listError} onRetry={() => void m.reload()} retrying={m.isLoading} />}
        canManage={canManage}
        onOpen={setEnlarged}
        onDelete={m.setConfirmId}
        onImageError={m.onImageError}
      />

      {shown && <Lightbox image={shown} onClose={closeLightbox} />}
      {confirming && (
        <ConfirmDialog
          title="この画像を削除しますか？"
          message="（元に戻せません）"
          confirmLabel="削除"
          busyLabel="削除中…"
          busy={m.deletingId === confirming.id}
          onConfirm={() => void m.confirmDelete()}
          onCancel={() => m.setConfirmId(null)}
        />
      )}
    </section>
  );
}

interface GalleryProps {
  images: ImageNote[];
  pending: PendingUpload[];
  isLoading: boolean;
  error: string | null;
  /** The failure of the list's read, shown in its place. */
  listFailure: ReactNode;
  canManage: boolean;
  onOpen: (url: string) => void;
  onDelete: (id: string) => void;
  onImageError: () => void;
}

function Gallery({ images, pending, isLoading, error, listFailure, canManage, onOpen, onDelete, onImageError }: GalleryProps) {
  const count = images.length + pending.length;
  const heading = (extra?: string) => (
    <h3 className="flex items-baseline gap-2 text-ds-sm font-semibold">
      添付画像{extra && <span className="text-ds-xs font-normal text-text-secondary">{extra}</span>}
    </h3>
  );
  if (isLoading && count === 0 && !listFailure)
    return (
      <div data-testid="memo-gallery">
        {heading()}
        <p className="mt-2 text-ds-sm text-text-secondary">読み込み中...</p>
      </div>
    );
  if (count === 0) {
    if (!error && !listFailure) return null;
    return (
      <div data-testid="memo-gallery">
        {heading()}
        {listFailure}
        {error && <p role="alert" className="mt-2 text-ds-sm text-error">{error}</p>}
      </div>
    );
  }
  return (
    <div data-testid="memo-gallery">
      {heading(`${count} / ${MAX_IMAGES}`)}
      {listFailure}
      {error && <p role="alert" className="mt-2 text-ds-sm text-error">{error}</p>}
      <ul className="mt-2 grid grid-cols-3 gap-3">
        {pending.map((p) => (
          <li key={p.localId} className="relative aspect-[4/3] overflow-hidden rounded-ds-md bg-bg-secondary" data-testid="memo-pending">
            <img src={p.previewUrl} alt={p.name} className="h-full w-full object-cover opacity-50" />
            <span className="absolute inset-0 flex flex-col items-center justify-center gap-1 text-ds-xs font-medium text-text-primary">
              <SpinnerIcon className="h-5 w-5" />
              アップロード中
            </span>
          </li>
        ))}
        {images.map((img) => (
          <ImageTile key={img.id} image={img} canManage={canManage} onOpen={onOpen} onDelete={onDelete} onImageError={onImageError} />
        ))}
      </ul>
    </div>
  );
}

function ImageTile({ image, canManage, onOpen, onDelete, onImageError }: { image: ImageNote } & Pick<GalleryProps, 'canManage' | 'onOpen' | 'onDelete' | 'onImageError'>) {
  const src = image.thumbnailUrl ?? image.url;
  const [failures, setFailures] = useState({ src, count: 0 });
  // A new URL clears the earlier failures.
  const count = failures.src === src ? failures.count : 0;
  return (
    <li className="group relative aspect-[4/3] overflow-hidden rounded-ds-md bg-bg-secondary" data-testid="memo-image">
      {count >= 2 ? (
        <span className="flex h-full w-full items-center justify-center text-ds-xs text-text-secondary">{MEMO_TEXTS.loadFailed}</span>
      ) : (
        <button type="button" className="h-full w-full" aria-label={image.caption ?? '画像を拡大表示'} onClick={() => onOpen(image.url)}>
          <img
            src={src}
            alt={image.caption ?? '添付画像'}
            className="h-full w-full object-cover"
            onError={() => {
              setFailures({ src, count: count + 1 });
              if (count === 0) onImageError();
            }}
          />
        </button>
      )}
      {image.caption && (
        <span className="pointer-events-none absolute inset-x-0 bottom-0 truncate bg-black/50 px-2 py-1 text-ds-xs text-white opacity-0 group-hover:opacity-100">
          {image.caption}
        </span>
      )}
      {canManage && (
        <button
          type="button"
          aria-label="画像を削除"
          className="absolute right-1.5 top-1.5 rounded-full bg-black/55 p-1.5 text-white opacity-80 hover:opacity-100"
          onClick={() => onDelete(image.id)}
        >
          <Trash2 className="h-3.5 w-3.5" aria-hidden />
        </button>
      )}
    </li>
  );
}

function Lightbox({ image, onClose }: { image: ImageNote; onClose: () => void }) {
  // Escape, a press on the backdrop or 閉じる closes it.
  return (
    <Modal look="image" label={image.caption ?? '画像を拡大表示'} onEscape={onClose} onBackdropPress={onClose} testId="memo-lightbox">
      {() => (
        <>
          <img src={image.url} alt={image.caption ?? '添付画像'} className="max-h-[82vh] max-w-full rounded-ds-md object-contain shadow-ds-lg" />
          <Button variant="secondary" size="small" leadingIcon={<X className="h-4 w-4" aria-hidden />} onClick={onClose}>閉じる</Button>
        </>
      )}
    </Modal>
  );
}
