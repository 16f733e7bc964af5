// In-memory shell for tests: commands answer from handlers, and every event (a
// native one, or one a page emits) reaches the listeners of every window, the
// emitting window included, as the desktop shell delivers them. A listener is
// registered one tick after `listen` is called, and its promise resolves then.
import type { BridgeEvent, NativeBridge, Unlisten } from './types';
import type { CommandArgs, CommandName, CommandReply } from './commands';
import type { EventName, EventPayload } from './events';

export type CommandHandler<C extends CommandName = CommandName> = (
  args: CommandArgs<C>,
  window: string,
) => CommandReply<C> | Promise<CommandReply<C>>;

export type ShellHandler = (args: Record<string, unknown>, window: string) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeShellCall {
  op: string;
  args: Record<string, unknown>;
}

export interface FakeEmission {
  event: string;
  payload: unknown;
}

/** The shell: its lists hold what every window did; each window keeps its own too. */
export class FakeShell {
  /** What the windows' bridges say about keeping them out of screen capture. */
  canHideFromCapture = true;
  readonly calls: FakeCall[] = [];
  readonly shellCalls: FakeShellCall[] = [];
  /** Events the pages emitted, in order. */
  readonly emitted: FakeEmission[] = [];
  private commands = new Map<string, (args: never, window: string) => unknown>();
  private shellOps = new Map<string, ShellHandler>();
  private windows = new Map<string, FakeWindow>();

  /** The window with this label, created on first use. */
  window(label = 'main'): FakeWindow {
    let w = this.windows.get(label);
    if (!w) this.windows.set(label, (w = new FakeWindow(this, label)));
    return w;
  }

  handle<C extends CommandName>(cmd: C, fn: CommandHandler<C>): this {
    this.commands.set(cmd, fn as (args: never, window: string) => unknown);
    return this;
  }

  handleShell(op: string, fn: ShellHandler): this {
    this.shellOps.set(op, fn);
    return this;
  }

  /** A native event: delivered to every window. */
  fire<E extends EventName>(event: E, payload: EventPayload<E>): void {
    this.deliver(event, payload);
  }

  /** Listeners of an event, in one window or in all of them. */
  listenerCount(event: string, label?: string): number {
    let n = 0;
    for (const w of this.windows.values()) if (label === undefined || w.label === label) n += w.count(event);
    return n;
  }

  /** @internal */
  async dispatch(cmd: string, args: Record<string, unknown>, window: string): Promise<unknown> {
    this.calls.push({ cmd, args });
    const fn = this.commands.get(cmd);
    if (!fn) throw `Command ${cmd} not found`;
    return await fn(args as never, window);
  }

  /** @internal */
  async dispatchShell(op: string, args: Record<string, unknown>, window: string): Promise<unknown> {
    this.shellCalls.push({ op, args });
    const fn = this.shellOps.get(op);
    if (!fn) throw `Command ${op} not found`;
    return await fn(args, window);
  }

  /** @internal */
  deliver(event: string, payload: unknown): void {
    const errors: unknown[] = [];
    for (const w of [...this.windows.values()]) w.deliver(event, payload, errors);
    if (errors.length > 0) throw errors[0];
  }
}

/** One window's bridge, as `window.__TESSARAN__` would be in it. */
export class FakeWindow implements NativeBridge {
  readonly calls: FakeCall[] = [];
  readonly shellCalls: FakeShellCall[] = [];
  readonly emitted: FakeEmission[] = [];
  private listeners = new Map<string, Set<(e: BridgeEvent) => void>>();

  constructor(
    readonly host: FakeShell,
    readonly label: string,
  ) {}

  get canHideFromCapture(): boolean {
    return this.host.canHideFromCapture;
  }

  invoke(cmd: string, args: object = {}): Promise<unknown> {
    this.calls.push({ cmd, args: args as Record<string, unknown> });
    return this.host.dispatch(cmd, args as Record<string, unknown>, this.label);
  }

  shell(op: string, args: object = {}): Promise<unknown> {
    this.shellCalls.push({ op, args: args as Record<string, unknown> });
    return this.host.dispatchShell(op, args as Record<string, unknown>, this.label);
  }

  async listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten> {
    await Promise.resolve();
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const h = (e: BridgeEvent) => handler(e);
    set.add(h);
    return () => {
      set!.delete(h);
    };
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    const e = { event, payload: payload ?? null };
    this.emitted.push(e);
    this.host.emitted.push(e);
    this.host.deliver(event, e.payload);
  }

  /** @internal */
  count(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** @internal */
  deliver(event: string, payload: unknown, errors: unknown[]): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) {
      try {
        h({ event, payload });
      } catch (e) {
        errors.push(e);
      }
    }
  }
}

export function createFakeShell(): FakeShell {
  return new FakeShell();
}
