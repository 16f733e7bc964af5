// In-memory bridge for tests: commands answer from handlers, events go to every
// listener of this fake (as the shell delivers an emission to the sender too).
import type { BridgeEvent, NativeBridge, Unlisten } from './types';

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge extends NativeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  shellCalls: { op: string; args: Record<string, unknown> }[];
  emitted: { event: string; payload: unknown }[];
  handle(cmd: string, fn: CommandHandler): void;
  handleShell(op: string, fn: CommandHandler): void;
  /** Delivers a native event to the listeners of this window. */
  fire(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function createFakeBridge(label = 'main', handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const commands = new Map<string, CommandHandler>(Object.entries(handlers));
  const shellOps = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const fake: FakeBridge = {
    label,
    calls: [],
    shellCalls: [],
    emitted: [],
    handle(cmd, fn) { commands.set(cmd, fn); },
    handleShell(op, fn) { shellOps.set(op, fn); },
    async invoke(cmd, args = {}) {
      const a = args as Record<string, unknown>;
      fake.calls.push({ cmd, args: a });
      const fn = commands.get(cmd);
      if (!fn) throw `Command ${cmd} not found`;
      return await fn(a);
    },
    async listen(event, handler): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = (e: BridgeEvent) => handler(e);
      set.add(h);
      return () => { set!.delete(h); };
    },
    async emit(event, payload) {
      fake.emitted.push({ event, payload });
      fake.fire(event, payload);
    },
    async shell(op, args = {}) {
      const a = args as Record<string, unknown>;
      fake.shellCalls.push({ op, args: a });
      const fn = shellOps.get(op);
      if (!fn) throw `Command ${op} not found`;
      return await fn(a);
    },
    fire(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount(event) { return listeners.get(event)?.size ?? 0; },
  };
  return fake;
}
