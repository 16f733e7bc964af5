import type { InterviewFeatureStatus } from '../../../stores/interviewFeatureStore';

/** What the interview screen shows for a status of its features. */
export type InterviewView =
  | { card: 'downloading' }
  | { card: 'offer'; button: 'ダウンロードを開始' | '再試行' }
  | { card: 'ready' };

export function interviewView(status: InterviewFeatureStatus): InterviewView {
  switch (status) {
    case 'ready':
      return { card: 'ready' };
    case 'downloading':
      return { card: 'downloading' };
    case 'error':
      return { card: 'offer', button: '再試行' };
    default:
      return { card: 'offer', button: 'ダウンロードを開始' };
  }
}

/** The interview navigation, in order; every entry is announced as not yet available. */
export const INTERVIEW_ENTRIES = [
  { key: 'session', label: '面接セッション' },
  { key: 'history', label: '面接履歴' },
  { key: 'es_create', label: 'ES作成サポート' },
  { key: 'es_mock', label: 'ES模擬面接' },
  { key: 'settings', label: '設定' },
] as const;
