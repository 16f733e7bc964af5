// Large invocations as the app sends them, and requests to the bridge's address
// that do not come from the bridge; the outcome is reported through the bridge.
const b = window.__TESSARAN__;
const settle = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
const status = (p) => p.then((r) => r.status, (e) => String(e));

async function run() {
  // The base64 text of a 2 MiB image, beside the escapes a JSON text can hold.
  const large = { dataBase64: 'QUJD'.repeat(700000), name: 'été "quoted"\n\\', n: [1, 2.5] };
  // Sent without waiting for each other: the shell takes them in this order.
  const results = await Promise.all([
    settle(b.invoke('take', large)),
    settle(b.invoke('take', { small: true })),
    settle(b.invoke('take', { dataBase64: 'QUJD'.repeat(700000), fail: true })),
  ]);
  const forged = { k: 'invoke', id: 900, n: 'not-the-nonce', cmd: 'take', args: { forged: 'x'.repeat(100000) } };
  const forgedStatus = await status(fetch('/__bridge', { method: 'POST', body: JSON.stringify(forged) }));
  const getStatus = await status(fetch('/__bridge'));
  await b.invoke('report', { results, forgedStatus, getStatus });
}

run().catch((e) => b.invoke('report', { error: String((e && e.stack) || e) }));
