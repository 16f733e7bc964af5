import { setBridge } from '../../../src/bridge';
import { createFakeShell, type FakeShell } from '../../../src/bridge/fake';

/** What an API handler answers: the body (status 200), or `respond(status, body)`. */
export type ApiHandler = (path: string, body: unknown, headers: Record<string, string>) => unknown | Promise<unknown>;

const STATUS = Symbol('status');

interface Responded {
  [STATUS]: number;
  data: unknown;
}

/** A successful reply with another status than 200. */
export function respond(status: number, data: unknown): Responded {
  return { [STATUS]: status, data };
}

const isResponded = (r: unknown): r is Responded => typeof r === 'object' && r !== null && STATUS in r;

/**
 * A fake shell whose proxy commands answer from a table keyed "METHOD /path" (the
 * path with its query, else without it); an unknown route fails as a 404 would.
 * The window `label` ("main" unless said) becomes the page's bridge.
 */
export function installFakeShell(api: Record<string, ApiHandler> = {}, label = 'main'): FakeShell {
  const shell = createFakeShell();
  const route = (method: string) => async (args: { path: string; headers?: Record<string, string>; body?: unknown }) => {
    const bare = args.path.split('?')[0];
    const fn = api[`${method} ${args.path}`] ?? api[`${method} ${bare}`];
    if (!fn) throw `404: {"error":"not found","path":"${bare}"}`;
    const r = await fn(args.path, args.body, args.headers ?? {});
    if (isResponded(r)) {
      // As the native proxy: a status outside 2xx rejects with "NNN: " and the body's text.
      if (r[STATUS] < 200 || r[STATUS] > 299) throw `${r[STATUS]}: ${(typeof r.data === 'string' ? r.data : JSON.stringify(r.data)).slice(0, 500)}`;
      return { status: r[STATUS], data: r.data };
    }
    return { status: 200, data: r };
  };
  shell
    .handle('api_get', route('GET'))
    .handle('api_post', route('POST'))
    .handle('api_put', route('PUT'))
    .handle('api_patch', route('PATCH'))
    .handle('api_delete', route('DELETE'))
    .handle('set_api_base_url', () => null)
    .handleShell('app.version', () => '1.3.5');
  setBridge(shell.window(label));
  return shell;
}

/** The proxy calls made so far, as "METHOD /path?query". */
export function apiCalls(shell: FakeShell): string[] {
  return shell.calls.filter((c) => c.cmd.startsWith('api_')).map((c) => `${c.cmd.slice(4).toUpperCase()} ${String(c.args.path)}`);
}
