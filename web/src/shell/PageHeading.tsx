import type { ReactNode } from 'react';
import { useUIStore } from '../stores/uiStore';
import { showsDetail } from './sections';

/** A section's page heading: its h1, or an h2 while the open session's title beside it is the h1. */
export function PageHeading({ className, children }: { className?: string; children: ReactNode }) {
  const Heading = useUIStore(showsDetail) ? 'h2' : 'h1';
  return <Heading className={className}>{children}</Heading>;
}
