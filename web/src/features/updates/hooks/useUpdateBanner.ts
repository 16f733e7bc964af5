import { useCallback, useEffect, useRef, useState } from 'react';
import { updater } from '../../../bridge';
import { readStorage, writeStorage } from '../../../lib/storage';
import { installUpdate } from '../install';
import {
  CHECK_INTERVAL_MS,
  DISMISSED_VERSION_KEY,
  failureText,
  FIRST_CHECK_DELAY_MS,
  NO_BANNER,
  offerArrived,
  type BannerState,
} from '../lib/updates';

/**
 * The update banner of the main window: checks 3 s after mounting, every 30
 * minutes, when the window gets the focus and when the network is back (none
 * while installing), and the banner's two actions.
 */
export function useUpdateBanner() {
  const [state, setState] = useState<BannerState>(NO_BANNER);
  const installing = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const check = async () => {
      if (installing.current) return;
      let offer;
      try {
        offer = await updater.check();
      } catch (e) {
        console.warn('[Updater] check failed:', e);
        return;
      }
      if (!alive.current) return;
      setState((s) => offerArrived(s, offer, readStorage(DISMISSED_VERSION_KEY)));
    };
    const run = () => void check();
    const first = setTimeout(run, FIRST_CHECK_DELAY_MS);
    const every = setInterval(run, CHECK_INTERVAL_MS);
    window.addEventListener('focus', run);
    window.addEventListener('online', run);
    return () => {
      alive.current = false;
      clearTimeout(first);
      clearInterval(every);
      window.removeEventListener('focus', run);
      window.removeEventListener('online', run);
    };
  }, []);

  const dismiss = useCallback(() => {
    setState((s) => {
      if (s.offer) writeStorage(DISMISSED_VERSION_KEY, s.offer.version);
      return NO_BANNER;
    });
  }, []);

  const install = useCallback(async () => {
    const offer = state.offer;
    if (!offer || installing.current) return;
    installing.current = true;
    const show = (status: string) => alive.current && setState((s) => ({ ...s, installing: true, status }));
    try {
      await installUpdate({ version: offer.version, handle: offer.handle }, show);
    } catch (e) {
      console.error('[Updater] install failed:', e);
      if (alive.current) setState((s) => ({ ...s, installing: false, status: failureText(e) }));
    } finally {
      installing.current = false;
    }
  }, [state.offer]);

  return { ...state, dismiss, install };
}
