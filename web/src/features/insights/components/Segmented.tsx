export interface SegmentOption<T extends string> {
  value: T;
  label: string;
}

/** A row of buttons of which one is chosen. */
export function Segmented<T extends string>({ label, options, value, onChange }: {
  label: string;
  options: SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex rounded-ds-sm border border-border-medium bg-bg-card p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          className={`rounded-ds-xs px-3 py-1 text-ds-sm font-medium transition-colors ${
            o.value === value ? 'bg-teal text-white' : 'text-text-secondary hover:text-text-primary'
          }`}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
