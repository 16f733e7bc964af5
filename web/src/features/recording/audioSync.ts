// The audio cache and the backend kept in step: each stopped recording is cached and
// uploaded in the background, and `syncCachedAudio` uploads what an earlier upload
// left behind. A cached file is dropped for a session the backend no longer has only
// when it was recorded under the account and backend of the moment, so another
// account's (or environment's) unsent recording is never deleted.
import { invoke, listen, type Unlisten } from '../../bridge';
import { getAudioUrl, getSession } from '../../api/operations';
import { errorStatus } from '../../api/errors';
import { currentApiEnvironment } from '../../api/environment';
import { readStorage, writeStorage } from '../../lib/storage';
import { useAuthStore } from '../../stores/authStore';

export const ORIGINS_KEY = 'tessaran:audioCacheOrigins';
export const UPLOAD_WAIT_MS = 300_000;

export interface RecordingOrigin {
  accountId: string;
  apiEnv: string;
}

function readOrigins(): Record<string, RecordingOrigin> {
  try {
    const v = JSON.parse(readStorage(ORIGINS_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

const writeOrigins = (origins: Record<string, RecordingOrigin>) => writeStorage(ORIGINS_KEY, JSON.stringify(origins));

/** Who records now: the signed-in account and the backend environment; null without an account. */
export function currentOrigin(): RecordingOrigin | null {
  const user = useAuthStore.getState().user;
  const accountId = user?.accountId ?? user?.localId ?? null;
  return typeof accountId === 'string' && accountId !== '' ? { accountId, apiEnv: currentApiEnvironment() } : null;
}

function rememberOrigin(sessionId: string): void {
  const origin = currentOrigin();
  if (!origin) return;
  writeOrigins({ ...readOrigins(), [sessionId]: origin });
}

function forgetOrigin(sessionId: string): void {
  const origins = readOrigins();
  if (!(sessionId in origins)) return;
  delete origins[sessionId];
  writeOrigins(origins);
}

/** Whether this computer cached the session's recording for the account and backend of now. */
function cachedHere(sessionId: string): boolean {
  const o = readOrigins()[sessionId];
  const now = currentOrigin();
  return !!o && !!now && o.accountId === now.accountId && o.apiEnv === now.apiEnv;
}

/** Whether the page noted the recording as another account's (for a file the native cache has no owner of). */
function othersByOrigin(sessionId: string): boolean {
  const o = readOrigins()[sessionId];
  const now = currentOrigin();
  return !!o && (!now || o.accountId !== now.accountId);
}

/**
 * Copies a finished recording into the cache (noting whose it is), then starts its
 * background upload without waiting, whether or not the copy succeeded. The failures
 * are logged under `tag`.
 */
export async function cacheAndUpload(sessionId: string, sourcePath: string, tag = '[useOverlaySync]'): Promise<void> {
  try {
    await invoke('cache_audio', { sessionId, sourcePath });
    rememberOrigin(sessionId);
  } catch (e) {
    console.error(`${tag} Failed to cache audio:`, e);
  }
  invoke('start_background_upload', { sessionId }).catch((e) => console.error(`${tag} Failed to start background upload:`, e));
}

/**
 * Throws a session's recording away on this computer: its background upload stops,
 * its recording files and its cached copy are deleted. Rejects with the first failure.
 */
export async function discardRecording(sessionId: string): Promise<void> {
  await invoke('discard_recording', { sessionId });
  await invoke('evict_cached_audio', { sessionId });
  forgetOrigin(sessionId);
}

export type UploadOutcome = 'success' | 'failed' | 'timeout';

export interface UploadWait {
  /** Settles with the first outcome event for the session, or "timeout" after the limit. */
  outcome: Promise<UploadOutcome>;
  /** Stops waiting: the listeners go and `outcome` never settles. */
  cancel: () => void;
}

/**
 * Listens for the session's upload outcome; resolves once both listeners are
 * registered, so an upload started afterwards cannot report unheard.
 */
export async function waitForUploadOutcome(sessionId: string, limit = UPLOAD_WAIT_MS): Promise<UploadWait> {
  const unlisteners: Unlisten[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let decide: (o: UploadOutcome) => void = () => undefined;
  let done = false;
  const end = () => {
    done = true;
    clearTimeout(timer);
    for (const u of unlisteners.splice(0)) u();
  };
  const outcome = new Promise<UploadOutcome>((resolve) => {
    decide = (o) => {
      if (done) return;
      end();
      resolve(o);
    };
  });
  const mine = (p: { sessionId?: string } | null | undefined) => p?.sessionId === sessionId;
  try {
    unlisteners.push(await listen('audio-upload-complete', (e) => mine(e.payload) && decide('success')));
    unlisteners.push(await listen('audio-upload-failed', (e) => mine(e.payload) && decide('failed')));
  } catch (e) {
    end();
    throw e;
  }
  timer = setTimeout(() => decide('timeout'), limit);
  return { outcome, cancel: end };
}

let syncing = false;

/**
 * Uploads the signed-in account's cached recordings the backend lacks, one after the
 * other, and drops those of sessions it no longer has. Another account's recordings
 * (the native side lists only those of the signed-in account, and those whose account
 * it does not know) are never asked about. A call during a run does nothing.
 */
export async function syncCachedAudio(): Promise<void> {
  if (syncing) return;
  syncing = true;
  try {
    const listed = await invoke('list_cached_sessions');
    pruneOrigins(listed);
    const ids = listed.filter((id) => !othersByOrigin(id));
    if (ids.length === 0) return;
    console.info(`[AudioSync] ${ids.length} cached audio files — checking server...`);
    let uploaded = 0;
    let alreadyOnServer = 0;
    for (const id of ids) {
      try {
        const reply = await getAudioUrl(id);
        if (typeof reply?.audioUrl === 'string' && reply.audioUrl !== '') {
          alreadyOnServer++;
          continue;
        }
      } catch {
        /* asked the session instead */
      }
      try {
        await getSession(id);
      } catch (e) {
        if (errorStatus(e) === 404) {
          if (cachedHere(id)) {
            console.info(`[AudioSync] Session ${id} not found on server — evicting local cache`);
            try {
              await invoke('evict_cached_audio', { sessionId: id });
              forgetOrigin(id);
            } catch (err) {
              console.warn(`[AudioSync] Failed to evict ${id}:`, err);
            }
          } else {
            console.info(`[AudioSync] Session ${id} not found for this account — keeping its cached audio`);
          }
        }
        continue;
      }
      console.info(`[AudioSync] Uploading cached audio for session ${id} ...`);
      const wait = await waitForUploadOutcome(id);
      try {
        await invoke('start_background_upload', { sessionId: id });
      } catch (e) {
        console.warn(`[AudioSync] start_background_upload failed for ${id}:`, e);
        wait.cancel();
        continue;
      }
      const outcome = await wait.outcome;
      if (outcome === 'success') {
        uploaded++;
        console.info(`[AudioSync] ${id} uploaded`);
      } else {
        console.warn(`[AudioSync] ${id} ${outcome}`);
      }
    }
    console.info(`[AudioSync] done — uploaded=${uploaded}, alreadyOnServer=${alreadyOnServer}`);
  } catch (e) {
    console.warn('[AudioSync] Failed:', e);
  } finally {
    syncing = false;
  }
}

/**
 * The signed-in account's origins of recordings no longer in the cache are forgotten
 * (`listed`: what the native side lists for it); another account's stay for its own.
 */
function pruneOrigins(listed: string[]): void {
  const origins = readOrigins();
  const keep = new Set(listed);
  const now = currentOrigin();
  const stale = Object.keys(origins).filter((id) => !keep.has(id) && !!now && origins[id]?.accountId === now.accountId);
  if (stale.length === 0) return;
  for (const id of stale) delete origins[id];
  writeOrigins(origins);
}
