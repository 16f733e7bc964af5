// The bridge script the shell injects into its pages (src/shell/bridge_script.cpp),
// run against a stand-in channel and fetch: which way each message goes, the order
// the shell takes them in, and how a call settles either way.
import { describe, expect, it } from 'vitest';
import type { NativeBridge } from '../../../src/bridge';

const [source] = Object.values(
  import.meta.glob<string>('../../../../src/shell/bridge_script.cpp', { query: '?raw', import: 'default', eager: true }),
);
const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)![1];

const LARGE = 1000;
const BRIDGE_URL = 'tessaran://app/__bridge';

interface Deferred {
  resolve: (r: { ok: boolean; status: number }) => void;
  reject: (e: unknown) => void;
}

/** A page with the script: what reached the shell, each by its way, in order. */
function page() {
  const arrived: { way: 'post' | 'fetch'; message: Record<string, unknown> }[] = [];
  const pending: Deferred[] = [];
  const channel = { postMessage: (text: string) => arrived.push({ way: 'post', message: JSON.parse(text) }) };
  const fetch = (url: string, init: { method: string; body: string }) => {
    expect([url, init.method]).toEqual([BRIDGE_URL, 'POST']);
    arrived.push({ way: 'fetch', message: JSON.parse(init.body) });
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  };
  const win: Record<string, unknown> = { webkit: { messageHandlers: { tessaran: channel } }, fetch };
  win.top = win;
  const text = script
    .replace('__LABEL__', '"main"')
    .replace('__NONCE__', '"nonce-main"')
    .replace('__BRIDGE_URL__', JSON.stringify(BRIDGE_URL))
    .replace('__LARGE__', String(LARGE))
    .replace('__CAN_HIDE_FROM_CAPTURE__', 'false');
  new Function('window', 'document', text)(win, { addEventListener() {} });
  const replyText = (id: number, ok: boolean, text: string) => (win.__TESSARAN_IN__ as { r: (...a: unknown[]) => void }).r(id, ok, text);
  return {
    win,
    bridge: win.__TESSARAN__ as NativeBridge,
    /** A reply as the shell sends it: the value's JSON text, or the error text. */
    reply: (id: number, ok: boolean, value: unknown) => replyText(id, ok, ok ? JSON.stringify(value) : String(value)),
    replyText,
    arrived,
    /** Answers the oldest POST still open. */
    answer: async (outcome: { ok: boolean; status: number } | Error) => {
      const next = pending.shift()!;
      if (outcome instanceof Error) next.reject(outcome);
      else next.resolve(outcome);
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

const settle = (p: Promise<unknown>) => p.then((v) => ({ resolved: v }), (e: unknown) => ({ rejected: e }));
const parse = JSON.parse;
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the injected bridge', () => {
  it('posts a message shorter than the limit and sends a longer one as the body of a POST, the same text either way', async () => {
    const p = page();
    void p.bridge.invoke('echo', { s: '' });
    const base = JSON.stringify(p.arrived[0].message).length; // the message around an empty text
    // Message lengths around the limit (ids 2 to 4 have as many digits as 1).
    const cases = [
      { length: LARGE - 1, way: 'post' },
      { length: LARGE, way: 'fetch' },
      { length: 50 * LARGE, way: 'fetch' },
    ];
    for (const c of cases) {
      void p.bridge.invoke('echo', { s: 'é'.repeat(c.length - base) });
      await flush();
      const last = p.arrived.at(-1)!;
      expect([JSON.stringify(last.message).length, last.way]).toEqual([c.length, c.way]);
      expect(last.message).toMatchObject({ k: 'invoke', cmd: 'echo', n: 'nonce-main' });
      if (last.way === 'fetch') await p.answer({ ok: true, status: 204 });
    }
  });

  it('settles a call sent as a POST by its reply, as a posted one', async () => {
    const p = page();
    const large = { dataBase64: 'QUJD'.repeat(LARGE) };
    const calls = [settle(p.bridge.invoke('upload', large)), settle(p.bridge.invoke('upload', large))];
    await flush();
    await p.answer({ ok: true, status: 204 });
    await p.answer({ ok: true, status: 204 });
    expect(p.arrived.map((a) => [a.way, a.message.id])).toEqual([['fetch', 1], ['fetch', 2]]);
    p.reply(2, false, 'Upload failed');
    p.reply(1, true, { size: 3000 });
    expect(await Promise.all(calls)).toEqual([{ resolved: { size: 3000 } }, { rejected: 'Upload failed' }]);
  });

  it('holds the messages sent after a POST until it has arrived, so that the shell takes them in order', async () => {
    const p = page();
    const ways = () => p.arrived.map((a) => `${a.way} ${String(a.message.k)} ${String(a.message.cmd ?? a.message.event)}`);
    void p.bridge.invoke('first', { s: 'x'.repeat(LARGE) });
    void p.bridge.invoke('second', {});
    void p.bridge.invoke('third', { s: 'x'.repeat(LARGE) });
    void p.bridge.emit('fourth', null);
    await flush();
    expect(ways()).toEqual(['fetch invoke first']);
    await p.answer({ ok: true, status: 204 });
    expect(ways()).toEqual(['fetch invoke first', 'post invoke second', 'fetch invoke third']);
    await p.answer({ ok: true, status: 204 });
    expect(ways()).toEqual(['fetch invoke first', 'post invoke second', 'fetch invoke third', 'post emit fourth']);
    // Nothing in flight: a small message goes at once again.
    void p.bridge.invoke('fifth', {});
    expect(ways().at(-1)).toBe('post invoke fifth');
  });

  it('rejects a call whose POST failed or was refused, and sends the next message still', async () => {
    const p = page();
    const large = { s: 'x'.repeat(LARGE) };
    const calls = [settle(p.bridge.invoke('a', large)), settle(p.bridge.invoke('b', large)), settle(p.bridge.invoke('c', {}))];
    await flush();
    await p.answer(new TypeError('Load failed'));
    await p.answer({ ok: false, status: 403 });
    expect(p.arrived.map((a) => [a.way, a.message.cmd])).toEqual([['fetch', 'a'], ['fetch', 'b'], ['post', 'c']]);
    p.reply(3, true, 'c done');
    p.reply(1, true, 'too late'); // a rejected call stays rejected
    expect(await Promise.all(calls)).toEqual([
      { rejected: 'TypeError: Load failed' },
      { rejected: 'Bridge message refused (403)' },
      { resolved: 'c done' },
    ]);
  });

  it('keeps the fetch it found: a page that replaces fetch never sees a message or the nonce', async () => {
    const p = page();
    const seen: unknown[] = [];
    p.win.fetch = (...args: unknown[]) => {
      seen.push(args);
      return Promise.reject(new Error('not the shell'));
    };
    void p.bridge.invoke('upload', { s: 'x'.repeat(LARGE) });
    await flush();
    expect(seen).toEqual([]);
    expect(p.arrived.map((a) => a.way)).toEqual(['fetch']);
  });
  it('gives a call what JSON.parse makes of its reply, whatever the page did to JSON, and rejects one it cannot read', async () => {
    const p = page();
    const calls = [1, 2, 3].map(() => settle(p.bridge.invoke('peer', {})));
    JSON.parse = () => ({ replaced: true });
    try {
      p.replyText(1, true, '{"__proto__":1,"__proto__":{"b":2}}');
      p.replyText(2, true, '{"x":1e400,"t":"a\\ud800b"}');
      p.replyText(3, true, '{"cut":');
    } finally {
      JSON.parse = parse;
    }
    const [twice, unusual, cut] = await Promise.all(calls);
    const value = (twice as { resolved: object }).resolved;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(value, '__proto__')?.value).toEqual({ b: 2 });
    expect(unusual).toEqual({ resolved: { x: Infinity, t: 'a\ud800b' } });
    expect(String((cut as { rejected: unknown }).rejected)).toMatch(/^The reply could not be read: SyntaxError/);
  });
});
