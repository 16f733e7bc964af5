// The record button's texts and the rules around it.
import { START_TEXTS } from '../../recording/start';

/** The title says stop once the recording can be stopped: not while it is starting. */
export function recordButtonTexts(s: { busy: boolean; starting: boolean; stopping: boolean }) {
  return {
    title: s.busy && !s.starting ? '録音を停止' : '録音を開始',
    caption: s.starting ? '録音を開始中...' : s.stopping ? '停止中...' : s.busy ? 'クリックして録音停止' : 'クリックして録音開始',
  };
}

export type ErrorGuide = 'screenCapture' | 'microphone' | null;

/** Which permission guide an error text calls for; null for a plain error banner. */
export function guideFor(error: string): ErrorGuide {
  if (error.includes('画面収録')) return 'screenCapture';
  if (error.includes('マイク')) return 'microphone';
  return null;
}

/** Whether a start failure told of a model missing that has become ready since (so the failure is no longer true). */
export function modelErrorResolved(error: string, ready: { speech: boolean; translation: boolean }): boolean {
  if (error === START_TEXTS.modelMissing || error === START_TEXTS.modelDownloading) return ready.speech;
  if (error === START_TEXTS.translationMissing) return ready.translation;
  return false;
}

/** A focus reloads the recent sessions only this long after the last load. */
export const FOCUS_RELOAD_MS = 10_000;
export const shouldReloadOnFocus = (now: number, lastLoad: number) => now - lastLoad > FOCUS_RELOAD_MS;

/** How often and how long the stop button waits for the recording store to become idle. */
export const STOP_POLL_MS = 200;
export const STOP_LIMIT_MS = 30_000;
