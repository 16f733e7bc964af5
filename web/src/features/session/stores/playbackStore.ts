// Where the detail pane's player stands, and the jump the summary or the transcript
// asked it to make. One per window.
import { create } from 'zustand';
import { random } from '../../../lib/random';

export interface Jump {
  targetTimeMs: number;
  source: string;
  segmentId?: string | null;
}

export interface PendingJump extends Jump {
  requestId: string;
}

interface PlaybackState {
  currentTimeMs: number;
  pendingJump: PendingJump | null;
  requestJump: (jump: Jump) => void;
  reportPlaybackTime: (ms: number) => void;
  /** Clears the pending jump only when it is the one named. */
  consumeJump: (requestId: string) => void;
}

export const usePlaybackStore = create<PlaybackState>((set, get) => ({
  currentTimeMs: 0,
  pendingJump: null,
  requestJump: (jump) => set({ pendingJump: { ...jump, requestId: random.uuid() } }),
  reportPlaybackTime: (currentTimeMs) => {
    if (get().currentTimeMs !== currentTimeMs) set({ currentTimeMs });
  },
  consumeJump: (requestId) => {
    if (get().pendingJump?.requestId === requestId) set({ pendingJump: null });
  },
}));

/** Seeks the player to `ms` (source "user" unless said). */
export function jumpTo(ms: number, source = 'user', segmentId: string | null = null): void {
  usePlaybackStore.getState().requestJump({ targetTimeMs: ms, source, segmentId });
}
