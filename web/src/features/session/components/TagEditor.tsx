import { useRef, useState } from 'react';
import { Plus, X } from 'lucide-react';

/** The session's tags as chips with their remove buttons, and a field to add one. */
export function TagEditor({ tags, onAdd, onRemove }: { tags: string[]; onAdd: (text: string) => void; onRemove: (tag: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  // Set once the field has been dealt with, so the blur of its removal adds nothing.
  const done = useRef(false);
  const finish = (add: boolean) => {
    if (done.current) return;
    done.current = true;
    if (add && text.trim() !== '') onAdd(text);
    setText('');
    setEditing(false);
  };
  return (
    // Many tags scroll inside three rows: the player and the tabs keep their place.
    <div className="flex max-h-[4.75rem] min-w-0 flex-wrap items-center gap-1.5 overflow-y-auto p-0.5 scrollbar-thin" data-testid="tag-editor">
      {tags.map((tag) => (
        <span key={tag} className="inline-flex min-w-0 max-w-[14rem] items-center gap-1 rounded-pill bg-bg-secondary px-2.5 py-0.5 text-ds-xs text-text-secondary">
          <span className="min-w-0 truncate" title={tag}>{tag}</span>
          <button type="button" aria-label={`${tag} を削除`} className="flex-none rounded-pill hover:text-text-primary" onClick={() => onRemove(tag)}>
            <X className="h-3 w-3" aria-hidden />
          </button>
        </span>
      ))}
      {editing ? (
        <input
          autoFocus
          aria-label="タグを追加"
          placeholder="タグを追加"
          className="h-6 w-32 rounded-pill border border-border-medium bg-bg-card px-2.5 text-ds-xs outline-none"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              finish(true);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              finish(false);
            }
          }}
          onBlur={() => finish(true)}
        />
      ) : (
        <button
          type="button"
          className="inline-flex items-center gap-1 rounded-pill border border-dashed border-border-medium px-2.5 py-0.5 text-ds-xs text-text-secondary hover:text-text-primary"
          onClick={() => {
            done.current = false;
            setEditing(true);
          }}
        >
          <Plus className="h-3 w-3" aria-hidden />
          タグ
        </button>
      )}
    </div>
  );
}
