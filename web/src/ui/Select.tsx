import type { SelectHTMLAttributes } from 'react';
import { ChevronDown } from 'lucide-react';

export interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** Classes of the box around the field (its width and place in the row). */
  boxClassName?: string;
}

/**
 * A choice list drawn in the palette's colours in both themes: the engine's own face
 * of the field (a light box in either theme) is replaced by ours, with a chevron.
 */
export function Select({ boxClassName = '', className = '', children, ...props }: SelectProps) {
  return (
    <span className={`relative flex min-w-0 ${boxClassName}`}>
      <select {...props} className={`w-full min-w-0 appearance-none rounded-btn border border-border-medium bg-bg-surface pr-8 text-text-primary ${className}`}>
        {children}
      </select>
      <ChevronDown className="pointer-events-none absolute right-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-text-secondary" aria-hidden />
    </span>
  );
}
