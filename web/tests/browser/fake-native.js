// Injected before the page's own scripts: a stand-in for the shell's bridge. Commands,
// listener registrations, emissions and shell operations go to the test through one
// binding; events (an emitted one too, to every window) come back through
// window.__tessaranDeliver.
(() => {
  const params = new URLSearchParams(location.search);
  const listeners = new Map();
  let nextId = 1;
  const call = (kind, name, args) => window.__tessaranNative(JSON.stringify({ kind, name, args: args ?? {} })).then((text) => {
    const r = JSON.parse(text);
    if (r.ok) return r.value;
    throw r.error;
  });
  window.__tessaranListeners = (event) => listeners.get(event)?.size ?? 0;
  window.__tessaranDeliver = (event, payload) => {
    for (const h of [...(listeners.get(event)?.values() ?? [])]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  window.__TESSARAN__ = {
    get label() { return window.__tessaranLabel ?? (params.get('label') || 'main'); },
    get canHideFromCapture() { return window.__tessaranCanHideFromCapture ?? true; },
    invoke: (cmd, args) => call('invoke', cmd, args),
    async listen(event, handler) {
      const id = nextId++;
      await call('listen', event, { id });
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => { listeners.get(event)?.delete(id); };
    },
    async emit(event, payload) {
      await call('emit', event, { payload: payload === undefined ? null : payload });
    },
    shell: (op, args) => call('shell', op, args),
  };
})();
