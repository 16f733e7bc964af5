import type { ReactNode } from 'react';
import { AlertCircle, X } from 'lucide-react';

export interface ErrorBannerProps {
  title?: string;
  message: string;
  /** Given when the screen lets the user close the banner. */
  onClose?: () => void;
  /** Further buttons before the close button (a retry, for example). */
  actions?: ReactNode;
  className?: string;
}

/** An alert region: optional heading, the message as text, optional close button. */
export function ErrorBanner({ title, message, onClose, actions, className = '' }: ErrorBannerProps) {
  return (
    <div role="alert" className={`flex items-start gap-3 rounded-ds-md border border-error/30 bg-error/10 px-4 py-3 text-ds-sm text-error ${className}`}>
      <AlertCircle className="mt-0.5 h-4 w-4 flex-none" aria-hidden />
      <div className="min-w-0 flex-1">
        {title && <p className="font-semibold">{title}</p>}
        <p className="whitespace-pre-wrap break-words">{message}</p>
      </div>
      {actions}
      {onClose && (
        <button type="button" aria-label="閉じる" title="閉じる" className="flex-none rounded-ds-xs p-0.5 hover:bg-error/10" onClick={onClose}>
          <X className="h-4 w-4" aria-hidden />
        </button>
      )}
    </div>
  );
}
