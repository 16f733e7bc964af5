import type { ReactNode } from 'react';
import { ErrorBanner, SpinnerIcon } from '../../../ui';

/** A model card of the settings screen: heading (spinner while loading), download error, rows. */
export function ModelSection({ title, loading, error, testId, children }: {
  title: string;
  loading: boolean;
  error: string | null;
  testId: string;
  children: ReactNode;
}) {
  return (
    <section data-testid={testId} className="flex flex-col gap-3 rounded-card border border-border-light bg-bg-card p-5 shadow-ds-xs">
      <div className="flex items-center gap-2">
        <h2 className="text-ds-base font-semibold">{title}</h2>
        {loading && (
          <span role="status" aria-label="読み込み中" className="text-text-tertiary">
            <SpinnerIcon className="h-4 w-4" />
          </span>
        )}
      </div>
      {error !== null && <ErrorBanner message={error} />}
      {children}
    </section>
  );
}

/** A square icon button with its title as its name. */
export function IconButton({ title, icon, onClick }: { title: string; icon: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="flex h-8 w-8 flex-none items-center justify-center rounded-ds-sm text-text-secondary transition-colors hover:bg-text-primary/5 hover:text-text-primary focus-visible:shadow-[var(--focus-ring)] focus-visible:outline-none [&>svg]:h-4 [&>svg]:w-4"
    >
      {icon}
    </button>
  );
}
