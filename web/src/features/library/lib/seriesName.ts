// The series name of a session title: the recurring part of "週次PM定例 - 第3回 4/2 10:00".
const DATE_TIME = /\d{1,2}\/\d{1,2}\s*\d{2}:\d{2}/g;
const TIME = /(?<!\d)\d{2}:\d{2}(?!\d)/g;
const SEPARATORS = [' - ', '｜', '|', ':', '：', '／', '/'];

export const DEFAULT_SERIES_NAME = '新しい定例';

const squeeze = (t: string) => t.replace(/\s+/g, ' ').trim();

export function seriesName(title: string | null | undefined): string {
  const cleaned = squeeze((title ?? '').replace(DATE_TIME, ' ').replace(TIME, ' '));
  if (cleaned === '') return DEFAULT_SERIES_NAME;
  for (const sep of SEPARATORS) {
    const at = cleaned.indexOf(sep);
    if (at < 0) continue;
    const head = squeeze(cleaned.slice(0, at));
    if (Array.from(head).length >= 2) return head;
  }
  return cleaned;
}
