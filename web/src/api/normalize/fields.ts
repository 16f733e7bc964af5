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
/** The finite number, else absent. */
export const optNum = (v: unknown): number | undefined => (finite(v) ? v : undefined);
/** The finite number; null stays null; anything else is absent. */
export const nullableNum = (v: unknown): number | null | undefined => (finite(v) || v === null ? v : undefined);
/** The finite number, else 0. */
export const numOf = (v: unknown): number => (finite(v) ? v : 0);
export const optBool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
/** The list, else an empty one. */
export const arrayOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
/** The texts of a list; other entries are left out. */
export const textsOf = (v: unknown): string[] => arrayOf(v).filter((x): x is string => typeof x === 'string');
/** The first key whose value is a finite number, else 0 (camel-case key first, then its snake-case form). */
export const numAt = (o: Obj, ...keys: string[]): number => {
  for (const k of keys) if (finite(o[k])) return o[k] as number;
  return 0;
};

/** The object without its absent fields (so that a normalised record holds only what it read). */
export function present<T extends object>(o: T): T {
  for (const k of Object.keys(o) as (keyof T)[]) if (o[k] === undefined) delete o[k];
  return o;
}
