// The title a new recording's session gets.
import { format } from 'date-fns';
import type { SessionMode } from '../../../stores/recordingStore';

export const MODE_WORDS: Record<SessionMode, string> = { lecture: '講義', meeting: '会議', translate: '翻訳', interview: '面接' };

/** "<mode word> M/D HH:MM", or "翻訳 (<language>) M/D HH:MM" for a translation with a language key. */
export function buildRecordingTitle(sessionMode: SessionMode, languageKey: string | null | undefined, now: Date): string {
  const when = format(now, 'M/d HH:mm');
  if (sessionMode === 'translate' && languageKey) {
    return `翻訳 (${languageKey === 'multilingual' ? '多言語' : languageKey}) ${when}`;
  }
  return `${MODE_WORDS[sessionMode]} ${when}`;
}
