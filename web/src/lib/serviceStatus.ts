// Service status: the recovery texts and the names of affected features.
import type { ServiceStatus } from '../api/normalize/status';

export type { ServiceMode, ServiceStatus } from '../api/normalize/status';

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
