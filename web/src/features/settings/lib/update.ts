// The settings screen's update check: its states, what a check's answer or failure
// leads to, and the download's percentage.
import type { UpdateOffer, UpdateProgress } from '../../../bridge';

export type UpdateCardState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; version: string; notes: string; date: string | null; offer: UpdateOffer }
  | { kind: 'up-to-date' }
  /** The manifest could not be reached: nothing is known about a newer version. */
  | { kind: 'unreachable' }
  | { kind: 'downloading'; percent: number }
  | { kind: 'ready' }
  | { kind: 'error'; text: string };

export const UP_TO_DATE_TEXT = '最新バージョンです';
export const UNREACHABLE_TEXT = '更新を確認できませんでした';

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The shell's text for a manifest server that answered with an error status
// ("Could not fetch the update manifest: 503 Service Unavailable"): the server was reached.
const ANSWERED = /Could not fetch[^:]*: \d{3}(?: |$)/;

/**
 * A failure to reach the release manifest's server at all (no network, no connection).
 * An answer with an error status is the server's own failure and is shown with its text.
 */
export function isUnreachable(text: string): boolean {
  if (ANSWERED.test(text)) return false;
  return text.includes('Could not fetch') || /network/i.test(text);
}

export function checked(offer: UpdateOffer | null): UpdateCardState {
  if (!offer) return { kind: 'up-to-date' };
  return { kind: 'available', version: offer.version, notes: offer.body ?? '', date: offer.date ?? null, offer };
}

/**
 * A failed check: an unreachable manifest says so; any other failure (an error status,
 * a missing or wrong key, a bad manifest or signature) is shown with its text. Neither
 * is "up to date".
 */
export function checkFailed(e: unknown): UpdateCardState {
  const text = errorText(e);
  return isUnreachable(text) ? { kind: 'unreachable' } : { kind: 'error', text };
}

export interface DownloadProgress {
  total: number;
  received: number;
  percent: number;
}

export const NO_PROGRESS: DownloadProgress = { total: 0, received: 0, percent: 0 };

/** "Started" gives the total (0 unknown), "Progress" adds its bytes, "Finished" is 100 %. */
export function progressed(p: DownloadProgress, message: UpdateProgress): DownloadProgress {
  switch (message.event) {
    case 'Started':
      return { ...p, total: message.data?.contentLength ?? 0 };
    case 'Progress': {
      const received = p.received + (message.data?.chunkLength ?? 0);
      return { ...p, received, percent: p.total > 0 ? Math.round((received / p.total) * 100) : p.percent };
    }
    case 'Finished':
      return { ...p, percent: 100 };
    default:
      return p;
  }
}
