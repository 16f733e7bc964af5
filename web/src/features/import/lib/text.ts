// Rules of the text tab.

/** "テキストインポート " and the day in the Japanese locale's short form (2026/1/2). */
export function defaultTextTitle(now: Date): string {
  return `テキストインポート ${now.toLocaleDateString('ja-JP')}`;
}

/** The character count in the locale's digit grouping. */
export const characterCount = (text: string) => `${Array.from(text).length.toLocaleString('ja-JP')} 文字`;
