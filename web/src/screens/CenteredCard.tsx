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

export function ErrorBox({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div role="alert" className="mb-4 rounded-ds-md border border-error/30 bg-error/10 px-3 py-2 text-ds-sm text-error">
      {text}
    </div>
  );
}
