import { Search } from 'lucide-react';

/** A text field with the search icon inside it, filling its row. */
export function SearchBox({ label, placeholder, value, onChange, type, height }: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  type: 'text' | 'search';
  /** The field's height class (h-9, h-10). */
  height: string;
}) {
  return (
    <div className="relative flex-1">
      <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-text-tertiary" aria-hidden />
      <input
        type={type}
        aria-label={label}
        placeholder={placeholder}
        className={`${height} w-full rounded-btn border border-border-medium bg-bg-card pl-9 pr-3 text-ds-sm outline-none`}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}
