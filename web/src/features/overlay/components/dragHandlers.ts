import type { MouseEvent } from 'react';

/** What a draggable surface needs: the press that starts a drag, and whether the gesture was a click. */
export interface DragHandlers {
  onMouseDown: (e: MouseEvent) => void;
  wasClick: () => boolean;
}
