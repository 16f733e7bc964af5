import { useRef } from 'react';
import { Button } from './Button';
import { ErrorBanner } from './ErrorBanner';
import { Modal } from './Modal';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  /** Shown on the confirm button while `busy`. */
  busyLabel: string;
  cancelLabel?: string;
  busy?: boolean;
  /** A failure of the confirmed action, shown in the dialog. */
  error?: string | null;
  onConfirm: () => void;
  onCancel: () => void;
}

/** A destructive question: cancel (focused, also Escape) or confirm. */
export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  busyLabel,
  cancelLabel = 'キャンセル',
  busy = false,
  error,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal role="alertdialog" layer="confirm" className="max-w-md" onEscape={busy ? undefined : onCancel} initialFocus={cancelRef} testId="confirm-dialog">
      {({ labelId, descriptionId }) => (
        <div className="flex flex-col gap-3 p-6">
          <h2 id={labelId} className="text-base font-semibold">{title}</h2>
          <p id={descriptionId} className="text-ds-sm text-text-secondary">{message}</p>
          {error && <ErrorBanner message={error} />}
          <div className="mt-2 flex justify-end gap-2">
            <Button ref={cancelRef} variant="secondary" onClick={onCancel} disabled={busy}>{cancelLabel}</Button>
            <Button variant="destructive" onClick={onConfirm} disabled={busy}>{busy ? busyLabel : confirmLabel}</Button>
          </div>
        </div>
      )}
    </Modal>
  );
}

/** The texts of the question before a session is deleted (library card and detail screen). */
export const DELETE_SESSION_TEXTS = {
  title: 'このセッションを削除しますか?',
  message: '削除すると、録音・文字起こし・要約がまとめて消去されます。この操作は取り消せません。',
  confirmLabel: '削除する',
  busyLabel: '削除中...',
} as const;
