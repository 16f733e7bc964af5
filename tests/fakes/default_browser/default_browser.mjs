#!/usr/bin/env node
// Stand-in for the desktop's default browser: opens the address it is given,
// follows the redirects as a browser would and fetches the last page, here the
// program's loopback listener after the stand-in's authorize or relay pages.
// Only loopback addresses are visited; anything else ends the visit unvisited.
//
// default_browser.mjs URL
// Each visit appends one line to the file named by TESSARAN_BROWSER_LOG:
//   GET http://127.0.0.1:PORT/path -> STATUS     (the query is left out: it holds codes and tokens)
//   REFUSED <scheme>://<host>/path
//   PAGE <heading of the last page>
// Exit status: 0 when the last page answered 2xx, 1 otherwise.
import { appendFileSync } from 'node:fs';

const MAX_HOPS = 10;
const TIME_LIMIT_MS = 30_000;
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

function note(line) {
  const file = process.env.TESSARAN_BROWSER_LOG;
  if (file) appendFileSync(file, `${line}\n`);
  console.error(`[default-browser] ${line}`);
}

const shown = (u) => `${u.protocol}//${u.host}${u.pathname}`;

function loopback(u) {
  return (u.protocol === 'http:' || u.protocol === 'https:') && LOOPBACK.has(u.hostname);
}

async function visit(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    note(`REFUSED ${JSON.stringify(String(address).slice(0, 80))}`);
    return false;
  }
  const signal = AbortSignal.timeout(TIME_LIMIT_MS);
  for (let hop = 0; hop <= MAX_HOPS; hop++) {
    if (!loopback(url)) {
      note(`REFUSED ${shown(url)}`);
      return false;
    }
    const res = await fetch(url, { redirect: 'manual', signal, headers: { accept: 'text/html,*/*' } });
    note(`GET ${shown(url)} -> ${res.status}`);
    const location = res.headers.get('location');
    if (res.status >= 300 && res.status < 400 && location) {
      await res.body?.cancel();
      url = new URL(location, url);
      continue;
    }
    const body = await res.text();
    const heading = /<h1[^>]*>([^<]*)<\/h1>/i.exec(body);
    note(`PAGE ${heading ? heading[1].trim() : ''}`);
    return res.ok;
  }
  note('REFUSED too many redirects');
  return false;
}

const address = process.argv[2];
visit(address).then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    note(`FAILED ${e?.message ?? e}`);
    process.exit(1);
  },
);
