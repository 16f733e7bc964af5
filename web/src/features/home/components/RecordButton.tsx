import { Mic, Square } from 'lucide-react';
import { SpinnerIcon } from '../../../ui';
import { recordButtonTexts } from '../lib/recordButton';

/** The large round record/stop button with its caption below. */
export function RecordButton({ busy, starting, stopping, onPress }: { busy: boolean; starting: boolean; stopping: boolean; onPress: () => void }) {
  const { title, caption } = recordButtonTexts({ busy, starting, stopping });
  const waiting = starting || stopping;
  return (
    <div className="flex flex-col items-center gap-3">
      {/* No tooltip: the caption says it, and a tooltip would stay over the save dialog
          that a stop opens in the middle of the window. */}
      <button
        type="button"
        aria-label={title}
        // Not disabled while it waits: a disabled button would drop the focus, and Enter
        // could no longer stop the recording it has started.
        aria-disabled={waiting || undefined}
        onClick={() => !waiting && onPress()}
        data-testid="record-button"
        className={`relative flex h-28 w-28 items-center justify-center rounded-full text-white shadow-ds-lg transition-transform focus-visible:shadow-[var(--focus-ring)] focus-visible:outline-none hover:scale-105 aria-disabled:opacity-70 aria-disabled:hover:scale-100 ${
          busy ? 'bg-error' : 'bg-teal'
        }`}
      >
        {busy && !waiting && <span className="absolute inset-0 animate-ping anim-thrice rounded-full bg-error/30" aria-hidden />}
        {waiting ? <SpinnerIcon className="h-9 w-9" /> : busy ? <Square className="h-9 w-9 fill-current" aria-hidden /> : <Mic className="h-10 w-10" aria-hidden />}
      </button>
      <p className="text-ds-sm text-text-secondary" aria-live="polite">{caption}</p>
    </div>
  );
}
