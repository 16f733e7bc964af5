import { barWidth, clampPercent } from '../lib/progress';

/** A download's bar: the clamped percentage, drawn at least 2 % wide. */
export function ProgressBar({ percent, label, className = '' }: { percent: number; label: string; className?: string }) {
  const value = Math.round(clampPercent(percent));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      className={`h-1.5 overflow-hidden rounded-pill bg-border-medium ${className}`}
    >
      <div className="h-full rounded-pill bg-teal transition-[width] duration-200" style={{ width: `${barWidth(percent)}%` }} />
    </div>
  );
}
