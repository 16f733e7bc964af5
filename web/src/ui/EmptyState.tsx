import type { ReactNode } from 'react';
import { Inbox } from 'lucide-react';
import { Button } from './Button';

export interface EmptyStateProps {
  title: string;
  description?: string;
  /** Defaults to an empty tray. */
  icon?: ReactNode;
  /** The primary button, when the screen offers a way on. */
  action?: { label: string; onClick: () => void };
  className?: string;
}

export function EmptyState({ title, description, icon, action, className = '' }: EmptyStateProps) {
  return (
    <div className={`flex flex-col items-center justify-center gap-3 px-6 py-12 text-center ${className}`}>
      <div className="flex h-12 w-12 items-center justify-center rounded-full bg-teal/10 text-teal [&>svg]:h-6 [&>svg]:w-6" aria-hidden>
        {icon ?? <Inbox />}
      </div>
      <p className="text-ds-base font-semibold text-text-primary">{title}</p>
      {description && <p className="max-w-sm text-ds-sm text-text-secondary">{description}</p>}
      {action && (
        <Button variant="primary" size="medium" className="mt-1" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </div>
  );
}
