import type { ReactNode } from 'react';
import { useShowsDetail } from './sections';

/** A section's page heading: its h1, or an h2 while the open session's title beside it is the h1. */
export function PageHeading({ className, children }: { className?: string; children: ReactNode }) {
  const Heading = useShowsDetail() ? 'h2' : 'h1';
  return <Heading className={className}>{children}</Heading>;
}
