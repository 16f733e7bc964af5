// The page's only way to the native side. Everything below goes through the bridge
// that is current: the shell's injected one in production, a fake in tests.
import type { BridgeEvent, NativeBridge, Unlisten, UpdateOffer, UpdateProgress } from './types';
import type { ArgsParam, CommandName, CommandReply } from './commands';
import type { EventName, EventPayload, PageEventName } from './events';
import { nativeBridge } from './native';
import { clock } from '../lib/clock';

export type { BridgeEvent, NativeBridge, TextAppended, Unlisten, UpdateOffer, UpdateProgress } from './types';
export type * from './commands';
export type * from './events';

let current: NativeBridge | null = null;

function bridge(): NativeBridge {
  if (current) return current;
  const b = nativeBridge();
  if (!b) throw 'Native bridge not available';
  return b;
}

/** Replaces the bridge (tests); null goes back to the injected one. */
export function setBridge(b: NativeBridge | null): void {
  current = b;
}

/** Settles with the command's reply, or rejects with its error text. */
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandReply<C>> {
  try {
    return bridge().invoke(cmd, args[0] ?? {}) as Promise<CommandReply<C>>;
  } catch (e) {
    return Promise.reject(e);
  }
}

function listenAny<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, handler as (e: BridgeEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Resolves with the unsubscribe function once the shell has registered the listener:
 * an event is heard only after that, so an operation awaits this before it invokes
 * the command whose events it wants.
 */
export function listen<E extends EventName>(event: E, handler: (e: BridgeEvent<EventPayload<E>>) => void): Promise<Unlisten> {
  return listenAny(event, handler);
}

/**
 * Runs `run` with `handler` subscribed to `event`: the listener is registered before
 * `run` starts, so no early event is lost, and removed when `run` settles, whether it
 * succeeds or fails. Without a listener (the shell refused it) `run` goes ahead alone.
 */
export async function whileListening<E extends EventName, T>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
  run: () => Promise<T>,
): Promise<T> {
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await listen(event, (e) => handler(e.payload));
  } catch (e) {
    console.warn(`[bridge] Could not listen to ${event}:`, e);
  }
  try {
    return await run();
  } finally {
    unlisten?.();
  }
}

/** Fire-and-forget emission to every window, this one included; failures are swallowed. */
export function emit<E extends PageEventName>(event: E, payload: EventPayload<E>): Promise<void> {
  try {
    return bridge().emit(event, payload).catch(() => undefined);
  } catch {
    return Promise.resolve();
  }
}

function shell<T = unknown>(op: string, args: object = {}): Promise<T> {
  try {
    return bridge().shell(op, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Label of the current window, or null when it cannot be read. */
export function windowLabel(): string | null {
  try {
    const label = bridge().label;
    return typeof label === 'string' ? label : null;
  } catch {
    return null;
  }
}

/**
 * Whether the shell can keep the windows out of screen capture. Where it cannot, the
 * capture-protection setting is still kept, but nothing may say the windows are hidden.
 */
export function canHideFromCapture(): boolean {
  try {
    return bridge().canHideFromCapture === true;
  } catch {
    return false;
  }
}

export const currentWindow = {
  show: () => shell<null>('window.show'),
  setSize: (width: number, height: number) => shell<null>('window.setSize', { width, height }),
  setIgnoreCursorEvents: (ignore: boolean) => shell<null>('window.setIgnoreCursorEvents', { ignore }),
  outerPosition: () => shell<{ x: number; y: number }>('window.outerPosition'),
  setPosition: (x: number, y: number) => shell<null>('window.setPosition', { x, y }),
  startDragging: () => shell<null>('window.startDragging'),
  /** Focus changes arrive as the shell's event `tessaran://focus`. */
  onFocusChanged: (handler: (focused: boolean) => void) =>
    listen('tessaran://focus', (e) => handler(Boolean(e.payload?.focused))),
};

/**
 * Holds the application menu while the page shows a dialog: its items and their keys
 * wait (quitting excepted) until released.
 */
export function holdMenu(held: boolean): Promise<null> {
  return shell<null>('menu.setHeld', { held });
}

/** Opens an address with the system's default handler. */
export function openUrl(url: string): Promise<null> {
  return shell<null>('opener.open', { url });
}

/** Opens a web address only when it is http(s); anything else is refused. */
export function openExternalHttpUrl(url: unknown): Promise<null> {
  if (!isHttpUrl(url)) return Promise.reject('Refused to open a non-http(s) address');
  return openUrl(url as string);
}

export function isHttpUrl(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

export function appVersion(): Promise<string> {
  return shell<string>('app.version');
}

export function relaunch(): Promise<void> {
  return shell<void>('process.relaunch');
}

let progressSeq = 0;

/** The updater's offer with its fields of their types (notes that are not text are none); null without a version. */
export function normalizeUpdateOffer(reply: unknown): UpdateOffer | null {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return null;
  const o = reply as Record<string, unknown>;
  if (typeof o.version !== 'string' || o.version === '') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const offer: UpdateOffer = { version: o.version, date: text(o.date), body: text(o.body), handle: o.handle };
  if (typeof o.currentVersion === 'string') offer.currentVersion = o.currentVersion;
  if ('rawJson' in o) offer.rawJson = o.rawJson;
  return offer;
}

export const updater = {
  check: async () => normalizeUpdateOffer(await shell<unknown>('updater.check')),
  /**
   * Downloads and installs an offer. Progress messages come as events on a channel
   * named for this call, subscribed before the shell is asked to start.
   */
  async downloadAndInstall(offer: UpdateOffer, onProgress: (p: UpdateProgress) => void): Promise<void> {
    const channel = `tessaran://updater-progress/${clock.now()}-${++progressSeq}`;
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await listenAny<UpdateProgress>(channel, (e) => onProgress(e.payload));
    } catch {
      unlisten = null;
    }
    try {
      await shell('updater.downloadAndInstall', { handle: offer.handle, channel });
    } finally {
      unlisten?.();
    }
  },
};
