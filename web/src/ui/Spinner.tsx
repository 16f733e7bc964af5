import { Loader2 } from 'lucide-react';

export type SpinnerSize = 'small' | 'medium' | 'large';

const SIZE: Record<SpinnerSize, string> = { small: 'h-4 w-4', medium: 'h-6 w-6', large: 'h-9 w-9' };

/** The turning ring alone, for use inside other widgets; `className` sets its size. */
export function SpinnerIcon({ className = '' }: { className?: string }) {
  return <Loader2 data-spinner className={`animate-spin ${className}`} aria-hidden />;
}

/** A busy status region: the ring and, when given, a label below it. */
export function Spinner({ size = 'medium', label, className = '' }: { size?: SpinnerSize; label?: string; className?: string }) {
  return (
    <div role="status" aria-busy="true" data-size={size} className={`flex flex-col items-center gap-2 text-text-secondary ${className}`}>
      <SpinnerIcon className={`${SIZE[size]} text-teal`} />
      {label && <p className="text-ds-sm">{label}</p>}
    </div>
  );
}

/** A large spinner with its label in the middle of the window. */
export function PageSpinner({ label }: { label: string }) {
  return <Spinner size="large" label={label} className="h-screen justify-center" />;
}
