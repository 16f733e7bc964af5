// Hands back every `grow` event as the page's listener gets it: the payload's keys and
// text, and what its `appended` says was added where; `ready` once it listens.
const b = window.__TESSARAN__;
b.listen('grow', (e) => {
  const { text, appended } = e.payload;
  b.invoke('take', { keys: Object.keys(e.payload), text, at: appended?.at ?? null, added: appended?.text ?? null });
}).then(() => b.invoke('take', { ready: true }));
