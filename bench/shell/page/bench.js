// Runs in both programs: the bridge is the shell's or the bare program's own.
(async function () {
  const b = window.__TESSARAN__ || window.__BARE__;
  await b.invoke('report', { name: 'loaded', value: null });
  if (b.label !== 'main') return;
  const rounds = 3000;
  let t0 = performance.now();
  for (let i = 0; i < rounds; i++) await b.invoke('echo', { i: i, s: 'round trip' });
  const perSecond = rounds / ((performance.now() - t0) / 1000);
  // The same calls issued at once and awaited together.
  const batch = 1000, batches = 3;
  t0 = performance.now();
  for (let k = 0; k < batches; k++) {
    const calls = [];
    for (let i = 0; i < batch; i++) calls.push(b.invoke('echo', { i: i, s: 'round trip' }));
    const replies = await Promise.all(calls);
    if (replies[batch - 1].i !== batch - 1) throw new Error('pipelined replies out of place');
  }
  const pipelinedPerSecond = (batch * batches) / ((performance.now() - t0) / 1000);
  t0 = performance.now();
  const big = await b.invoke('big', {});
  const bigMs = performance.now() - t0;
  await b.invoke('report', {
    name: 'result',
    value: { perSecond: perSecond, pipelinedPerSecond: pipelinedPerSecond, bigMs: bigMs, bigLength: big.length }
  });
})();
