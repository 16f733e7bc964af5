import { useEffect } from 'react';
import { currentWindow } from '../bridge';

/** Width of the overlay window in logical pixels; its "hidden" form is one pixel high. */
const OVERLAY_WIDTH = 540;

/**
 * The overlay window's application; its screens are not part of this build yet, so it
 * stays in its hidden form: a one-pixel, click-through strip over the desktop.
 */
export function OverlayApp() {
  useEffect(() => {
    const ignore = () => undefined;
    currentWindow.show().catch(ignore);
    currentWindow.setSize(OVERLAY_WIDTH, 1).catch(ignore);
    currentWindow.setIgnoreCursorEvents(true).catch(ignore);
  }, []);
  return <div data-testid="overlay-app" className="h-screen w-screen" />;
}
