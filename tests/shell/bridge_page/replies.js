// The bodies a peer answers with, through the REST proxy, the chat stream and the
// local model's request: each call settles, with what JSON.parse of the body gives
// or with a rejection where JSON.parse fails too. The outcomes go to `report`.
const b = window.__TESSARAN__;

// Whether two values are what JSON.parse makes alike: own keys in order (an own
// "__proto__" included), the same prototypes, the same numbers and texts. No
// recursion, so that deep nesting is compared too.
function same(x, y) {
  const todo = [[x, y]];
  while (todo.length) {
    const [a, c] = todo.pop();
    if (typeof a !== typeof c) return false;
    if (a === null || typeof a !== 'object') {
      if (!Object.is(a, c)) return false;
      continue;
    }
    if (c === null || Object.getPrototypeOf(a) !== Object.getPrototypeOf(c)) return false;
    const ka = Reflect.ownKeys(a), kc = Reflect.ownKeys(c);
    if (ka.length !== kc.length) return false;
    for (let i = 0; i < ka.length; ++i) {
      if (ka[i] !== kc[i]) return false;
      todo.push([Object.getOwnPropertyDescriptor(a, ka[i]).value, Object.getOwnPropertyDescriptor(c, kc[i]).value]);
    }
  }
  return true;
}

function parsed(text) {
  try {
    return { value: JSON.parse(text) };
  } catch (e) {
    return { error: String(e) };
  }
}

// What became of a call: pending after `ms`, rejected, or resolved.
function settle(p, ms) {
  return Promise.race([
    p.then((value) => ({ value }), (error) => ({ error })),
    new Promise((res) => setTimeout(() => res({ pending: true }), ms)),
  ]);
}

function outcome(got, want) {
  if (got.pending) return 'pending';
  if ('error' in got) return 'error' in want ? 'rejected, as JSON.parse fails' : 'rejected: ' + String(got.error).slice(0, 200);
  if ('error' in want) return 'resolved, though JSON.parse fails';
  return same(got.value, want.value) ? 'as JSON.parse gives' : 'not what JSON.parse gives';
}

async function run() {
  const bodies = await b.invoke('bodies', {});
  const streamed = new Map();  // body index -> the chat-stream payloads heard
  let current = -1;
  await b.listen('chat-stream', (e) => {
    if (!streamed.has(current)) streamed.set(current, []);
    streamed.get(current).push(e.payload);
  });
  const rows = [];
  for (let i = 0; i < bodies.length; ++i) {
    const { name, text } = bodies[i];
    const want = parsed(text);
    const [proxy, model] = await Promise.all([
      settle(b.invoke('api_get', { path: '/body/' + i }), 30000),
      settle(b.invoke('gemma_sidecar_request', { path: '/body/' + i, body: {} }), 30000),
    ]);
    rows.push({ name, path: 'api_get', outcome: outcome(proxy, want) });
    rows.push({ name, path: 'gemma_sidecar_request', outcome: outcome(model, want) });
    // The stream's block is one event; the call answers null.
    current = i;
    const stream = await settle(b.invoke('api_stream_post', { path: '/chat/' + i, body: {} }), 30000);
    const heard = streamed.get(i) || [];
    let chat;
    if (stream.pending || 'error' in stream) chat = outcome(stream, { value: null });
    else if (stream.value !== null) chat = 'answered ' + JSON.stringify(stream.value);
    else if ('error' in want) chat = heard.length === 0 ? 'rejected, as JSON.parse fails' : 'an event, though JSON.parse fails';
    else chat = heard.length === 1 ? outcome({ value: heard[0] }, want) : heard.length + ' events';
    rows.push({ name, path: 'api_stream_post', outcome: chat });
  }
  await b.invoke('report', { rows });
}

run().catch((e) => b.invoke('report', { error: String((e && e.stack) || e) }));
