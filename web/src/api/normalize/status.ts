// The service status, from GET /system/status or the public status document.
import { finite, isObj, objOf, optText, textsOf } from './fields';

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
  if (finite(o.etaMinutes)) out.etaMinutes = o.etaMinutes;
  if (typeof o.endsAt === 'string') out.endsAt = o.endsAt;
  if (Array.isArray(o.affected)) out.affected = textsOf(o.affected);
  const cta = o.cta;
  if (isObj(cta) && typeof cta.label === 'string' && typeof cta.url === 'string') out.cta = { label: cta.label, url: cta.url };
  return out;
}
