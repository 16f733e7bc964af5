import { Loader2 } from 'lucide-react';

export function CenteredSpinner({ text }: { text: string }) {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-3 text-text-secondary">
      <Loader2 className="h-7 w-7 animate-spin text-teal" aria-hidden />
      <p className="text-ds-sm">{text}</p>
    </div>
  );
}
