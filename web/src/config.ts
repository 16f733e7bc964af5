// Values that are settings of a build: hosted backends and public pages.
// Without them everything points at the local stand-in service on the loopback host.
const env = import.meta.env ?? {};
const LOCAL_BACKEND = 'http://127.0.0.1:8000';

function setting(name: string, fallback: string): string {
  const v = (env as Record<string, unknown>)[name];
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : fallback;
}

export const API_ENVIRONMENTS = {
  production: setting('VITE_API_BASE_PRODUCTION', LOCAL_BACKEND),
  'folders-refactor': setting('VITE_API_BASE_FOLDERS_REFACTOR', LOCAL_BACKEND),
  dev: setting('VITE_API_BASE_DEV', LOCAL_BACKEND),
  local: 'http://127.0.0.1:8000',
} as const;

export type ApiEnvironment = keyof typeof API_ENVIRONMENTS;

const SITE = setting('VITE_SITE_URL', LOCAL_BACKEND);
export const TERMS_URL = setting('VITE_TERMS_URL', `${SITE}/terms`);
export const PRIVACY_URL = setting('VITE_PRIVACY_URL', `${SITE}/privacy`);
export const SUPPORT_URL = setting('VITE_SUPPORT_URL', `${SITE}/support`);
export const PUBLIC_STATUS_URL = setting('VITE_PUBLIC_STATUS_URL', `${LOCAL_BACKEND}/public/status.json`);
