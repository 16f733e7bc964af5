/**
 * Compares dotted versions position by position (a missing position counts as 0).
 * Returns -1, 0 or 1, or null when a position is not a number.
 */
export function compareVersions(a: string, b: string): -1 | 0 | 1 | null {
  const pa = a.split('.');
  const pb = b.split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = i < pa.length ? toNumber(pa[i]) : 0;
    const y = i < pb.length ? toNumber(pb[i]) : 0;
    if (x === null || y === null) return null;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

function toNumber(part: string): number | null {
  const t = part.trim();
  if (!/^\d+$/.test(t)) return null;
  return Number(t);
}
