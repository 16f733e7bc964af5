// Runs before every unit-test file and around every test: nothing of one test reaches
// the next. The files of a worker share its DOM window and the packages; each file
// starts with the page's modules (and so its stores) fresh and a blank document.
import { afterEach, vi } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// findBy* and waitFor wait for what they look for this long (the library's 1 s is
// less than a re-render after a read can take beside the native suite in CI).
configure({ asyncUtilTimeout: 10_000 });

// No test reaches the network: a fetch of an http(s) address that a test has not
// stubbed fails as a refused connection does, whatever listens on this machine
// (the native suite's stand-in service runs on the page's default port meanwhile).
const realFetch = globalThis.fetch;
globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = input instanceof Request ? input.url : String(input);
  if (/^https?:/i.test(url)) return Promise.reject(new TypeError(`Failed to fetch (unit tests reach no network: ${url})`));
  return realFetch(input, init);
};

vi.resetModules();
const { setBridge } = await import('../../../src/bridge');
const { setClock } = await import('../../../src/lib/clock');
const { setRandom } = await import('../../../src/lib/random');
const { queryClient } = await import('../../../src/api/query');

const html = document.documentElement;
for (const { name } of [...html.attributes]) html.removeAttribute(name);
document.head.replaceChildren();
document.body.replaceChildren();
for (const { name } of [...document.body.attributes]) document.body.removeAttribute(name);
document.title = '';

afterEach(() => {
  cleanup();
  queryClient.clear();
  setBridge(null);
  setClock(null);
  setRandom(null);
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  delete (globalThis as { jest?: unknown }).jest;
  localStorage.clear();
});
