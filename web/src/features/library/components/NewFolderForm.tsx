// The name field of a new folder with its キャンセル and confirm buttons.
import type { KeyboardEvent, ReactNode } from 'react';
import { Button } from '../../../ui';

/** A name field's keys: Enter (not while composing) confirms, Escape cancels. */
export const nameKeys = (onEnter: () => void, onEscape: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter' && !e.nativeEvent.isComposing) onEnter();
  else if (e.key === 'Escape') onEscape();
};

export function NewFolderForm({ name, onName, onSubmit, onCancel, busy, submitLabel, className, fieldClassName, children }: {
  name: string;
  onName: (name: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
  busy: boolean;
  submitLabel: string;
  className: string;
  fieldClassName: string;
  /** Between the field and the buttons (a failure). */
  children?: ReactNode;
}) {
  return (
    <div className={className}>
      <input
        autoFocus
        type="text"
        aria-label="フォルダ名"
        placeholder="フォルダ名"
        value={name}
        onChange={(e) => onName(e.target.value)}
        onKeyDown={nameKeys(onSubmit, onCancel)}
        className={fieldClassName}
      />
      {children}
      <div className="flex justify-end gap-2">
        <Button variant="secondary" size="small" onClick={onCancel} disabled={busy}>キャンセル</Button>
        <Button size="small" onClick={onSubmit} disabled={busy}>{submitLabel}</Button>
      </div>
    </div>
  );
}
