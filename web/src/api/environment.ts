import { API_ENVIRONMENTS, type ApiEnvironment } from '../config';
import { invoke } from '../bridge';
import { readStorage, removeStorage, writeStorage } from '../lib/storage';

export const API_ENV_KEY = 'apiEnv';
export const API_ENV_UNLOCK_KEY = 'tessaran.dev.apiEnvUnlocked';

function isKnown(key: string | null): key is ApiEnvironment {
  return key !== null && Object.prototype.hasOwnProperty.call(API_ENVIRONMENTS, key);
}

/** The environment for this page load: a stored choice only while the developer switch is on. */
export function chooseApiEnvironment(): ApiEnvironment {
  const unlocked = readStorage(API_ENV_UNLOCK_KEY) === '1';
  const stored = readStorage(API_ENV_KEY);
  if (unlocked && isKnown(stored)) return stored;
  if (!unlocked && stored !== null) removeStorage(API_ENV_KEY);
  return 'production';
}

let chosen: ApiEnvironment | null = null;

export function currentApiEnvironment(): ApiEnvironment {
  if (chosen === null) chosen = chooseApiEnvironment();
  return chosen;
}

export function baseUrlOf(env: ApiEnvironment): string {
  return API_ENVIRONMENTS[env];
}

/** Tells the native proxy which backend to use; production is its own default. */
export function applyApiEnvironment(env: ApiEnvironment): Promise<void> {
  return invoke('set_api_base_url', { url: env === 'production' ? null : baseUrlOf(env) }).then(
    () => undefined,
    () => undefined,
  );
}

export async function switchApiEnvironment(key: ApiEnvironment, reload: () => void = () => window.location.reload()): Promise<void> {
  if (key === 'production') removeStorage(API_ENV_KEY);
  else writeStorage(API_ENV_KEY, key);
  await applyApiEnvironment(key);
  reload();
}

/** Test hook: forget the choice made at load. */
export function resetApiEnvironmentChoice(): void {
  chosen = null;
}
