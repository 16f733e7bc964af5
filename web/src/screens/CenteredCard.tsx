import type { ReactNode } from 'react';

/** The centred card of the sign-in and onboarding screens. */
export function CenteredCard({ width, children }: { width: 'sm' | 'md'; children: ReactNode }) {
  return (
    <div className="flex h-screen items-center justify-center p-6">
      <div className={`w-full ${width === 'sm' ? 'max-w-sm' : 'max-w-md'} rounded-card border border-border-light bg-bg-card p-8 shadow-ds-md`}>
        {children}
      </div>
    </div>
  );
}
