import { useEffect } from 'react';
import { startOverlaySync } from '../sync';

/** The main window's side of the overlay, for as long as the caller is mounted. */
export function useOverlaySync(): void {
  useEffect(() => startOverlaySync(), []);
}
