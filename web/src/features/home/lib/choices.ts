// What the home screen offers before a recording: the mode, the translation language.
import { readStorage, writeStorage } from '../../../lib/storage';

export type HomeMode = 'lecture' | 'meeting' | 'translate';

export const MODE_CHOICES: { key: HomeMode; label: string; description: string }[] = [
  { key: 'lecture', label: '講義', description: '要点と流れを自動で整理' },
  { key: 'meeting', label: '会議', description: '議論の決定事項を可視化' },
  { key: 'translate', label: '翻訳', description: 'リアルタイム翻訳で支援' },
];

export const TRANSLATION_LANGUAGES = [{ key: 'multilingual', label: '多言語 (ja/en/zh/ko/yue)', short: 'AUTO' }];

export const LAST_MODE_KEY = 'tessaran:lastSessionMode';

/** The stored choice; anything but a known mode key counts as lecture. */
export function readLastMode(): HomeMode {
  const v = readStorage(LAST_MODE_KEY);
  return MODE_CHOICES.some((m) => m.key === v) ? (v as HomeMode) : 'lecture';
}

export function storeLastMode(mode: HomeMode): void {
  writeStorage(LAST_MODE_KEY, mode);
}
