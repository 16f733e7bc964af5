// The page's clock; tests replace it to control "now".
let nowFn: () => number = () => Date.now();

export const clock = {
  now: (): number => nowFn(),
};

export function setClock(fn: (() => number) | null): void {
  nowFn = fn ?? (() => Date.now());
}
