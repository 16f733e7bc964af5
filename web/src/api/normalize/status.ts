// The service status, from GET /system/status or the public status document.
import { inRange, isObj, objOf, optBool, optText, present, textsOf, type NumberRange } from './fields';

/** A recovery within a year. */
const ETA_MINUTES: NumberRange = { min: 0, max: 365 * 24 * 60 };

export type ServiceMode = 'normal' | 'notice' | 'degraded' | 'maintenance' | 'force_update' | string;

export interface ServiceStatus {
  mode: ServiceMode;
  title?: string;
  message?: string;
  etaMinutes?: number;
  endsAt?: string;
  affected?: string[];
  cta?: { label: string; url: string };
}

export function normalizeServiceStatus(reply: unknown): ServiceStatus {
  const o = objOf(reply);
  let mode = typeof o.mode === 'string' && o.mode !== '' ? o.mode : 'normal';
  if (mode === 'normal' && (o.maintenance === true || o.status === 'maintenance')) mode = 'degraded';
  const out: ServiceStatus = { mode };
  const title = optText(o.maintenanceTitle) ?? optText(o.title);
  const message = optText(o.maintenanceMessage) ?? optText(o.message);
  if (title !== undefined) out.title = title;
  if (message !== undefined) out.message = message;
  if (inRange(o.etaMinutes, ETA_MINUTES)) out.etaMinutes = o.etaMinutes;
  if (typeof o.endsAt === 'string') out.endsAt = o.endsAt;
  if (Array.isArray(o.affected)) out.affected = textsOf(o.affected);
  const cta = o.cta;
  if (isObj(cta) && typeof cta.label === 'string' && typeof cta.url === 'string') out.cta = { label: cta.label, url: cta.url };
  return out;
}

/** GET /system/config: its known members of their types. */
export interface DesktopConfig {
  maintenance?: { enabled?: boolean; allowLimitedMode?: boolean };
  featureFlags?: Record<string, boolean>;
  minDesktopVersion?: string;
}

export function normalizeDesktopConfig(reply: unknown): DesktopConfig {
  const o = objOf(reply);
  const out: DesktopConfig = {};
  if (isObj(o.maintenance)) out.maintenance = present({ enabled: optBool(o.maintenance.enabled), allowLimitedMode: optBool(o.maintenance.allowLimitedMode) });
  if (isObj(o.featureFlags)) out.featureFlags = Object.fromEntries(Object.entries(o.featureFlags).filter((e): e is [string, boolean] => typeof e[1] === 'boolean'));
  const min = optText(o.minDesktopVersion);
  if (min !== undefined) out.minDesktopVersion = min;
  return out;
}
