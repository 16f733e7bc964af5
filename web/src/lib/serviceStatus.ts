// Service status: normalisation of the backend's reply and the recovery texts.
export type ServiceMode = 'normal' | 'notice' | 'degraded' | 'maintenance' | 'force_update' | string;

export interface ServiceStatus {
  mode: ServiceMode;
  title?: string;
  message?: string;
  etaMinutes?: number;
  endsAt?: string;
  affected?: string[];
  cta?: { label: string; url: string };
}

type Obj = Record<string, unknown>;
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function normalizeServiceStatus(reply: unknown): ServiceStatus {
  const o: Obj = reply && typeof reply === 'object' && !Array.isArray(reply) ? (reply as Obj) : {};
  let mode = typeof o.mode === 'string' && o.mode !== '' ? o.mode : 'normal';
  if (mode === 'normal' && (o.maintenance === true || o.status === 'maintenance')) mode = 'degraded';
  const out: ServiceStatus = { mode };
  const title = text(o.maintenanceTitle) ?? text(o.title);
  const message = text(o.maintenanceMessage) ?? text(o.message);
  if (title !== undefined) out.title = title;
  if (message !== undefined) out.message = message;
  if (typeof o.etaMinutes === 'number') out.etaMinutes = o.etaMinutes;
  if (typeof o.endsAt === 'string') out.endsAt = o.endsAt;
  if (Array.isArray(o.affected)) out.affected = o.affected.filter((a): a is string => typeof a === 'string');
  const cta = o.cta as Obj | undefined;
  if (cta && typeof cta === 'object' && typeof cta.label === 'string' && typeof cta.url === 'string') {
    out.cta = { label: cta.label, url: cta.url };
  }
  return out;
}

/** Identity of a notice, for dismissal. */
export function noticeIdentity(s: ServiceStatus): string {
  return `${s.mode}-${s.title ?? ''}-${s.message ?? ''}`;
}

export const AFFECTED_LABELS: Record<string, string> = {
  cloud_stt: 'クラウド文字起こし',
  summary: '要約生成',
  quiz: 'テスト生成',
  recording: '録音',
  export: 'エクスポート',
  youtubeImport: 'YouTubeインポート',
  search: '検索',
  sync: '同期',
};

export function affectedLabel(key: string): string {
  return Object.prototype.hasOwnProperty.call(AFFECTED_LABELS, key) ? AFFECTED_LABELS[key] : key;
}

/** The recovery time in its short form ("1時間30分", "本日 9:05 頃"), or null when unknown. */
export function recoveryShort(s: Pick<ServiceStatus, 'etaMinutes' | 'endsAt'>, now: Date): string | null {
  if (typeof s.etaMinutes === 'number' && s.etaMinutes > 0) {
    const total = Math.floor(s.etaMinutes);
    if (total < 60) return `${total}分`;
    const h = Math.floor(total / 60);
    const m = total % 60;
    return m === 0 ? `${h}時間` : `${h}時間${m}分`;
  }
  if (typeof s.endsAt === 'string') {
    const d = new Date(s.endsAt);
    if (Number.isNaN(d.getTime())) return null;
    const hm = `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
    if (sameDay(d, now)) return `本日 ${hm} 頃`;
    if (sameDay(d, tomorrow)) return `明日 ${hm} 頃`;
    return `${d.getMonth() + 1}月${d.getDate()}日 ${hm} 頃`;
  }
  return null;
}

/** The banner's recovery sentence ("約1時間30分後に復旧予定", "本日 9:05 頃に復旧予定"). */
export function recoveryText(s: Pick<ServiceStatus, 'etaMinutes' | 'endsAt'>, now: Date): string | null {
  const short = recoveryShort(s, now);
  if (short === null) return null;
  if (typeof s.etaMinutes === 'number' && s.etaMinutes > 0) return `約${short}後に復旧予定`;
  return `${short}に復旧予定`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}
