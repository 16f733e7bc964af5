// Pieces the three import tabs share: fields, the session type, the derived-content
// choices and the progress panel.
import type { ReactNode } from 'react';
import { ChoiceGroup } from '../../../ui';
import type { SessionType } from '../importers';

export function Field({ label, htmlFor, aside, children }: { label: string; htmlFor?: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-baseline justify-between">
        <label htmlFor={htmlFor} className="text-ds-sm font-medium text-text-primary">
          {label}
        </label>
        {aside}
      </div>
      {children}
    </div>
  );
}

export const INPUT_CLASS =
  'w-full rounded-btn border border-border-medium bg-bg-card px-3 py-2 text-ds-base text-text-primary placeholder:text-text-tertiary focus:border-teal focus:outline-none disabled:opacity-60';

const TYPES: { id: SessionType; label: string }[] = [
  { id: 'lecture', label: '講義' },
  { id: 'meeting', label: '会議' },
];

export function SessionTypeField({ value, onChange, disabled }: { value: SessionType; onChange: (t: SessionType) => void; disabled?: boolean }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-ds-sm font-medium text-text-primary">セッションタイプ</span>
      <ChoiceGroup kind="radio" label="セッションタイプ" options={TYPES} value={value} onChange={onChange} disabled={disabled}
        className="flex gap-2"
        optionClass={(on) => `rounded-btn border px-4 py-1.5 text-ds-sm ${on ? 'border-teal bg-teal/10 font-semibold text-teal-dark' : 'border-border-medium text-text-secondary hover:bg-bg-secondary'}`}
      >
        {(t) => t.label}
      </ChoiceGroup>
    </div>
  );
}

export interface DerivedChoice {
  summary: boolean;
  quiz: boolean;
}

export function DerivedChoices({ value, onChange, disabled }: { value: DerivedChoice; onChange: (v: DerivedChoice) => void; disabled?: boolean }) {
  const box = (key: keyof DerivedChoice, label: string) => (
    <label className="flex items-center gap-2 text-ds-sm text-text-primary">
      <input type="checkbox" className="h-4 w-4 accent-teal" checked={value[key]} disabled={disabled} onChange={(e) => onChange({ ...value, [key]: e.target.checked })} />
      {label}
    </label>
  );
  return (
    <div className="flex gap-6">
      {box('summary', '要約を作成')}
      {box('quiz', 'テストを作成')}
    </div>
  );
}

/** "インポート中", the step's label, one dot per step, what is being imported, "しばらくお待ちください". */
export function ImportProgress({ labels, step, children }: { labels: readonly string[]; step: number; children?: ReactNode }) {
  return (
    <div role="status" aria-live="polite" data-testid="import-progress" className="flex flex-col items-center gap-3 rounded-card border border-border-light bg-bg-secondary px-6 py-8 text-center">
      <p className="text-lg font-semibold">インポート中</p>
      <p className="text-ds-sm text-text-secondary">{labels[step] ?? labels[labels.length - 1]}</p>
      <div className="flex gap-2" aria-hidden>
        {labels.map((l, i) => (
          <span key={l} className={`h-2 w-2 rounded-full ${i <= step ? 'bg-teal' : 'bg-border-medium'}`} />
        ))}
      </div>
      {children}
      <p className="text-ds-xs text-text-tertiary">しばらくお待ちください</p>
    </div>
  );
}
