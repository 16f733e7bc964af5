import { setBridge } from '../../src/bridge';
import { createFakeBridge, type FakeBridge } from '../../src/bridge/fake';

export type ApiHandler = (path: string, body: unknown) => unknown | Promise<unknown>;

/** A fake bridge whose api_* commands answer from a table keyed "METHOD /path". */
export function installFakeBridge(api: Record<string, ApiHandler> = {}, label = 'main'): FakeBridge {
  const fake = createFakeBridge(label);
  const route = (method: string) => async (args: Record<string, unknown>) => {
    const path = String(args.path);
    const bare = path.split('?')[0];
    const fn = api[`${method} ${path}`] ?? api[`${method} ${bare}`];
    if (!fn) throw `404: {"error":"not found","path":"${bare}"}`;
    return fn(path, args.body);
  };
  for (const m of ['get', 'post', 'put', 'patch', 'delete']) fake.handle(`api_${m}`, route(m.toUpperCase()));
  fake.handle('set_api_base_url', () => null);
  fake.handleShell('app.version', () => '1.3.5');
  setBridge(fake);
  return fake;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export function apiCalls(fake: FakeBridge) {
  return fake.calls.filter((c) => c.cmd.startsWith('api_')).map((c) => `${c.cmd.slice(4).toUpperCase()} ${String(c.args.path)}`);
}
