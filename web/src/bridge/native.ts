import type { NativeBridge } from './types';

/** The shell's injected bridge, when this page runs inside the desktop shell. */
export function nativeBridge(): NativeBridge | null {
  if (typeof window === 'undefined') return null;
  return window.__TESSARAN__ ?? null;
}
