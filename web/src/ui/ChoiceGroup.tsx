import type { ButtonHTMLAttributes, ReactNode } from 'react';

/** tab: a tablist of tabs (aria-selected); radio: a radiogroup (aria-checked); toggle: a group of buttons (aria-pressed). */
export type ChoiceKind = 'tab' | 'radio' | 'toggle';

const GROUP_ROLE = { tab: 'tablist', radio: 'radiogroup', toggle: 'group' } as const;
const CHOSEN_ATTR = { tab: 'aria-selected', radio: 'aria-checked', toggle: 'aria-pressed' } as const;

export interface ChoiceGroupProps<T extends string, O extends { id: T }> {
  kind: ChoiceKind;
  label?: string;
  options: readonly O[];
  value: T | null;
  onChange: (id: T) => void;
  disabled?: boolean;
  className: string;
  optionClass: (chosen: boolean) => string;
  /** More attributes of an option's button (a tab's id and aria-controls). */
  optionProps?: (option: O) => ButtonHTMLAttributes<HTMLButtonElement>;
  children: (option: O, chosen: boolean) => ReactNode;
}

/** A row of buttons of which one is chosen, with the roles and states of its kind. */
export function ChoiceGroup<T extends string, O extends { id: T }>({
  kind,
  label,
  options,
  value,
  onChange,
  disabled,
  className,
  optionClass,
  optionProps,
  children,
}: ChoiceGroupProps<T, O>) {
  return (
    <div role={GROUP_ROLE[kind]} aria-label={label} className={className}>
      {options.map((o) => {
        const chosen = o.id === value;
        return (
          <button
            key={o.id}
            type="button"
            role={kind === 'toggle' ? undefined : kind}
            {...{ [CHOSEN_ATTR[kind]]: chosen }}
            disabled={disabled}
            onClick={() => onChange(o.id)}
            className={optionClass(chosen)}
            {...optionProps?.(o)}
          >
            {children(o, chosen)}
          </button>
        );
      })}
    </div>
  );
}
