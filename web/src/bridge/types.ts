export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

/**
 * What the bridge added to a growing text to make an event's `text` (a live transcript):
 * `text` after the first `at` characters of the text before; at 0 the whole text, new or
 * sent whole again. A listener may take it instead of reading the whole text.
 */
export interface TextAppended {
  readonly at: number;
  readonly text: string;
}

/** What the shell injects into every page of its own origin as `window.__TESSARAN__`. */
export interface NativeBridge {
  label: string;
  /** Whether this system can keep the windows out of screen capture. */
  canHideFromCapture?: boolean;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  shell(op: string, args?: object): Promise<unknown>;
}

/** An update offered by the shell's updater. `handle` names it in later calls. */
export interface UpdateOffer {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
  handle: unknown;
}

export type UpdateProgress =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

declare global {
  interface Window {
    __TESSARAN__?: NativeBridge;
    __APP_OVERLAY__?: boolean;
  }
}
