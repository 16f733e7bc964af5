// Runs in both programs: the bridge is the shell's or the bare program's own.
(async function () {
  const b = window.__TESSARAN__ || window.__BARE__;
  await b.invoke('report', { name: 'loaded', value: null });
  if (b.label !== 'main') return;
  const rounds = 3000;
  let t0 = performance.now();
  for (let i = 0; i < rounds; i++) await b.invoke('echo', { i: i, s: 'round trip' });
  const perSecond = rounds / ((performance.now() - t0) / 1000);
  t0 = performance.now();
  const big = await b.invoke('big', {});
  const bigMs = performance.now() - t0;
  await b.invoke('report', { name: 'result', value: { perSecond: perSecond, bigMs: bigMs, bigLength: big.length } });
})();
