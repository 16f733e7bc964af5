import { ErrorBanner } from './ErrorBanner';

export interface ReadFailureProps {
  /** What could not be read or drawn ("セッションを読み込めませんでした"). */
  title: string;
  /** The failure's own text. */
  message: string;
  onRetry: () => void;
  className?: string;
}

/** A failure shown where its content would be, with a button that tries again. */
export function ReadFailure({ title, message, onRetry, className = '' }: ReadFailureProps) {
  return (
    <ErrorBanner
      className={className}
      title={title}
      message={message}
      actions={
        <button type="button" onClick={onRetry} className="flex-none rounded-ds-xs border border-error/40 px-2.5 py-0.5 text-ds-xs font-medium hover:bg-error/10">
          再試行
        </button>
      }
    />
  );
}
