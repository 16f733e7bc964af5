// The filters the library and the search palette apply to sessions on the page: by
// folder (the folder store's mapping) and by period of creation.

export type Period = 'all' | '7d' | '30d' | '90d';

export const PERIODS: Array<{ id: Period; label: string }> = [
  { id: 'all', label: '全期間' },
  { id: '7d', label: '7日' },
  { id: '30d', label: '30日' },
  { id: '90d', label: '90日' },
];

const PERIOD_MS: Record<Exclude<Period, 'all'>, number> = { '7d': 604_800_000, '30d': 2_592_000_000, '90d': 7_776_000_000 };

/** The creation time in milliseconds, or NaN when it cannot be read. */
export function createdAtMs(s: { createdAt?: unknown; created_at?: unknown }): number {
  const v = s.createdAt ?? s.created_at;
  return typeof v === 'string' || typeof v === 'number' ? new Date(v).getTime() : NaN;
}

/** Within the period (a session whose date cannot be read stays). */
export function inPeriod(s: { createdAt?: unknown; created_at?: unknown }, period: Period, now: number): boolean {
  if (period === 'all') return true;
  const t = createdAtMs(s);
  return Number.isNaN(t) || t >= now - PERIOD_MS[period];
}

/** "all" keeps every session, "unfiled" those without a folder, a folder id those mapped to it. */
export function inFolder(id: string, filter: string, sessionToSpace: Record<string, string>): boolean {
  if (filter === 'all') return true;
  const space = sessionToSpace[id];
  return filter === 'unfiled' ? !space : space === filter;
}
