import type { ReactNode } from 'react';

const TONE = {
  plain: 'border-border-light bg-bg-card',
  development: 'border-[var(--brand-amber)] bg-[var(--brand-amber-soft)]',
  danger: 'border-error/30 bg-bg-card',
};

/** One card of the settings screen: its heading, then its content. */
export function Card({ title, testId, children, tone = 'plain', onHeadingContextMenu, aside }: {
  title: string;
  testId: string;
  children: ReactNode;
  tone?: keyof typeof TONE;
  /** A right-click on the heading block (the update card's hidden switch). */
  onHeadingContextMenu?: (e: React.MouseEvent) => void;
  aside?: ReactNode;
}) {
  return (
    <section data-testid={testId} className={`flex flex-col gap-3 rounded-card border p-5 shadow-ds-xs ${TONE[tone]}`}>
      <div className="flex items-start justify-between gap-3" onContextMenu={onHeadingContextMenu}>
        <h2 className="text-ds-base font-semibold">{title}</h2>
        {aside}
      </div>
      {children}
    </section>
  );
}
