// How a download's percentage is drawn: the bar, its label, and which events move it.
import type { TranslationDownloadProgress } from '../../../bridge';

/** A bar is never drawn narrower than this share, so a started download shows. */
export const MIN_BAR_PERCENT = 2;

/** The percentage within 0-100; anything that is not a finite number counts as 0. */
export function clampPercent(percent: number): number {
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

/** Width of the filled part of a bar, in percent. */
export function barWidth(percent: number): number {
  return Math.max(MIN_BAR_PERCENT, clampPercent(percent));
}

/** The banner's figure: the whole percentage and "%" once above 0, before that "…". */
export function bannerPercentLabel(percent: number): string {
  const p = clampPercent(percent);
  return p > 0 ? `${Math.round(p)}%` : '…';
}

/** Status line of a settings row while its model downloads. */
export function downloadingLine(percent: number): string {
  return `ダウンロード中 ${Math.round(clampPercent(percent))}%`;
}

/** The percentage an event carries for `language`; null for another language's event. */
export function percentForLanguage(event: TranslationDownloadProgress | null | undefined, language: string): number | null {
  if (!event || event.language !== language || typeof event.percent !== 'number') return null;
  return event.percent;
}
