import { ArrowUpCircle } from 'lucide-react';
import { Button, MarkdownView } from '../../ui';
import { useUpdateBanner } from './hooks/useUpdateBanner';
import { availableText } from './lib/updates';

/** The strip under the top bar that offers a newer version. */
export function UpdateBanner() {
  const { offer, installing, status, dismiss, install } = useUpdateBanner();
  if (!offer) return null;
  return (
    <div
      data-testid="update-banner"
      role="region"
      aria-label="アップデート"
      className="flex flex-none items-center gap-3 border-b border-teal/30 bg-teal-light px-4 py-2 text-ds-sm text-text-primary"
      data-no-drag
    >
      <ArrowUpCircle className="h-4 w-4 flex-none text-teal-dark" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="font-medium">{availableText(offer.version)}</p>
        {/* The release notes are Markdown; long ones scroll inside the strip. */}
        {offer.notes && (
          <div className="max-h-24 overflow-y-auto scrollbar-thin" tabIndex={0} data-testid="update-notes">
            <MarkdownView markdown={offer.notes} size="small" />
          </div>
        )}
        {status && (
          <p className="text-ds-xs text-text-secondary" role="status">
            {status}
          </p>
        )}
      </div>
      {!installing && (
        <Button variant="ghost" size="small" onClick={dismiss}>
          後で
        </Button>
      )}
      <Button variant="primary" size="small" disabled={installing} onClick={() => void install()}>
        {installing ? '更新中...' : '今すぐ更新'}
      </Button>
    </div>
  );
}
