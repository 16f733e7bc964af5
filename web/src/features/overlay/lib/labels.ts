// The overlay's words for its state.
import { formatElapsed } from './level';

const SESSION_MODE_WORDS: Record<string, string> = { lecture: '講義', meeting: '会議', translate: '翻訳', interview: '面接' };

export const sessionModeWord = (m: string) => SESSION_MODE_WORDS[m] ?? m;

export function statusText(s: { meetingTitle: string; isRecording: boolean; isPaused: boolean; translationLanguage: string | null; elapsedMs: number }): string {
  const head = s.meetingTitle
    ? s.meetingTitle
    : s.isPaused ? '一時停止中' : s.isRecording && s.translationLanguage ? '翻訳中' : s.isRecording ? '録音中' : '準備完了';
  return s.isRecording ? `${head} · ${formatElapsed(s.elapsedMs)}` : head;
}

/** The panel's badge: "EN→JA" with a translation language, else where recognition runs. */
export const panelBadge = (translationLanguage: string | null, sttMode: string) =>
  translationLanguage ? `${translationLanguage.toUpperCase()}→JA` : sttMode === 'cloud' ? 'クラウド' : 'オンデバイス';

/** The footer's right-hand count. */
export function footerCount(translationLanguage: string | null, chunks: number, partialText: string): string {
  if (translationLanguage) return `${chunks} 件`;
  return partialText ? `${partialText.length} 文字` : '';
}
