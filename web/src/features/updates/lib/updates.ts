// The rules of application updates in the page: when to look, which offer the
// banner shows, and the texts of the installation.
import type { UpdateOffer, UpdateProgress } from '../../../bridge';

/** The first check after the shell mounts, then one every 30 minutes. */
export const FIRST_CHECK_DELAY_MS = 3_000;
export const CHECK_INTERVAL_MS = 1_800_000;
/** The version whose banner the user dismissed ("後で"). */
export const DISMISSED_VERSION_KEY = 'tessaran.updater.dismissedVersion';

export const availableText = (version: string) => `v${version} が利用可能です`;
export const DOWNLOADING_TEXT = 'ダウンロード中...';
export const INSTALLING_TEXT = 'インストール中...';
export const RESTARTING_TEXT = '再起動します...';
export const failureText = (error: unknown) => `更新に失敗しました: ${String(error)}`;

export interface BannerOffer {
  version: string;
  notes: string;
  handle: unknown;
}

export interface BannerState {
  offer: BannerOffer | null;
  installing: boolean;
  status: string;
}

export const NO_BANNER: BannerState = { offer: null, installing: false, status: '' };

/**
 * The banner after a check answered `offer`: none, an offer of the dismissed
 * version, or the version already on show leave it as it is (its text and handle
 * stay); a running installation is never replaced.
 */
export function offerArrived(state: BannerState, offer: UpdateOffer | null, dismissedVersion: string | null): BannerState {
  if (!offer || state.installing) return state;
  if (dismissedVersion !== null && offer.version === dismissedVersion) return state;
  if (state.offer?.version === offer.version) return state;
  return { offer: { version: offer.version, notes: offer.body ?? '', handle: offer.handle }, installing: false, status: '' };
}

/** What the download has told so far, and the text it shows. */
export interface DownloadState {
  total: number;
  received: number;
  text: string;
}

export const DOWNLOAD_START: DownloadState = { total: 0, received: 0, text: DOWNLOADING_TEXT };

const percent = (received: number, total: number) => `${DOWNLOADING_TEXT} ${Math.round((received / total) * 100)}%`;

/**
 * One progress message: "Started" with a length sets the total and 0 %, each
 * "Progress" adds its bytes and shows the share, "Finished" the installation.
 * Without a total the text stays "ダウンロード中..." until "Finished".
 */
export function applyProgress(state: DownloadState, message: UpdateProgress): DownloadState {
  switch (message.event) {
    case 'Started': {
      const total = message.data?.contentLength ?? 0;
      return total > 0 ? { total, received: 0, text: percent(0, total) } : { ...state, total: 0 };
    }
    case 'Progress': {
      const received = state.received + (message.data?.chunkLength ?? 0);
      return { ...state, received, text: state.total > 0 ? percent(received, state.total) : state.text };
    }
    case 'Finished':
      return { ...state, text: INSTALLING_TEXT };
    default:
      return state;
  }
}
