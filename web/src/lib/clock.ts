// The page's clock: every "now" of the page comes from here, so tests can fix it
// (setClock) or drive it with fake timers (which also move Date.now).
let nowFn: () => number = () => Date.now();

export const clock = {
  /** Milliseconds since the epoch. */
  now: (): number => nowFn(),
  /** The same instant as a Date. */
  date: (): Date => new Date(nowFn()),
};

export function setClock(fn: (() => number) | null): void {
  nowFn = fn ?? (() => Date.now());
}
