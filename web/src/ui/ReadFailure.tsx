import { failureReason } from '../api/errors';
import type { Read } from '../api/query';
import { ErrorBanner } from './ErrorBanner';

export interface ReadFailureProps {
  /** What could not be read or drawn ("セッションを読み込めませんでした"). */
  title: string;
  /** The failure: shown as what happened and what the user can do (its own text is in the log). */
  error: unknown;
  onRetry: () => void;
  /** A new try is running: the button waits for it. */
  retrying?: boolean;
  className?: string;
}

/** A failure shown where its content would be, with a button that tries again. */
export function ReadFailure({ title, error, onRetry, retrying = false, className = '' }: ReadFailureProps) {
  return (
    <ErrorBanner
      className={className}
      title={title}
      message={failureReason(error)}
      actions={<RetryButton onRetry={onRetry} retrying={retrying} />}
    />
  );
}

/** "再試行" of a failure banner. */
export function RetryButton({ onRetry, retrying = false }: { onRetry: () => void; retrying?: boolean }) {
  return (
    <button
      type="button"
      onClick={onRetry}
      disabled={retrying}
      aria-busy={retrying || undefined}
      className="flex-none rounded-ds-xs border border-error/40 px-2.5 py-0.5 text-ds-xs font-medium hover:bg-error/10 disabled:opacity-60"
    >
      再試行
    </button>
  );
}

/** The failure of a read in its place, or nothing while it has not failed. */
export function ReadFailed<T>({ read, title, className }: { read: Read<T>; title: string; className?: string }) {
  if (read.status !== 'failed') return null;
  return <ReadFailure title={title} error={read.error} onRetry={read.retry} retrying={read.fetching} className={className} />;
}
