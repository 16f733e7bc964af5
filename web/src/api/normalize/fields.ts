// Readers of one JSON field: the value when it has the expected type, else the empty
// value of that type. The record normalisers are built from these alone.
export type Obj = Record<string, unknown>;

export const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);
export const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The object, else an empty one. */
export const objOf = (v: unknown): Obj => (isObj(v) ? v : {});
/** The text, else "". */
export const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');
/** The text, else absent. */
export const optText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
/** The text; null stays null; anything else is absent. */
export const nullableText = (v: unknown): string | null | undefined => (typeof v === 'string' || v === null ? v : undefined);
export const optBool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
/** The list, else an empty one. */
export const arrayOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
/** The texts of a list; other entries are left out. */
export const textsOf = (v: unknown): string[] => arrayOf(v).filter((x): x is string => typeof x === 'string');

/** The object without its absent fields (so that a normalised record holds only what it read). */
export function present<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}

// The ranges numbers of the backend's records can have; a value outside its range (1e308
// sessions, a confidence of 3, a negative duration) is read as absent.
export interface NumberRange {
  min: number;
  max: number;
  /** Whole numbers only. */
  whole?: boolean;
}

/** How many of something: a whole number from 0. */
export const COUNT: NumberRange = { min: 0, max: Number.MAX_SAFE_INTEGER, whole: true };
/** A share between 0 and 1. */
export const FRACTION: NumberRange = { min: 0, max: 1 };
/** A percentage. */
export const PERCENT: NumberRange = { min: 0, max: 100 };
/** Seconds within one recording (under a day). */
export const SESSION_SECONDS: NumberRange = { min: 0, max: 86_400 };
/** Milliseconds within one recording (under a day). */
export const SESSION_MS: NumberRange = { min: 0, max: 86_400_000 };
/** Seconds of all recordings of an account (up to a hundred years). */
export const TOTAL_SECONDS: NumberRange = { min: 0, max: 100 * 365 * 86_400 };
/** A size in bytes. */
export const BYTES: NumberRange = { min: 0, max: Number.MAX_SAFE_INTEGER, whole: true };

export const inRange = (v: unknown, r: NumberRange): v is number =>
  finite(v) && v >= r.min && v <= r.max && (!r.whole || Number.isInteger(v));

/** The number when it lies in `r`, else absent. */
export const optIn = (v: unknown, r: NumberRange): number | undefined => (inRange(v, r) ? v : undefined);
/** The number when it lies in `r`; null stays null; anything else is absent. */
export const nullableIn = (v: unknown, r: NumberRange): number | null | undefined => (v === null ? null : optIn(v, r));
/** The first key whose value lies in `r`, else 0. */
export const numAtIn = (o: Obj, r: NumberRange, ...keys: string[]): number => {
  for (const k of keys) if (inRange(o[k], r)) return o[k] as number;
  return 0;
};
