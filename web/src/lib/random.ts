// The page's source of randomness; tests replace it to make choices repeatable.
const defaultSource = () => Math.random();
let source: () => number = defaultSource;

function uuidFromSource(): string {
  const b = Array.from({ length: 16 }, () => Math.floor(source() * 256) & 0xff);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const random = {
  /** A number in [0, 1). */
  next: (): number => source(),
  /** An index in [0, n). */
  index: (n: number): number => Math.min(n - 1, Math.floor(source() * n)),
  /** A version-4 UUID: the platform's own unless a source was injected. */
  uuid: (): string =>
    source === defaultSource && typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : uuidFromSource(),
};

export function setRandom(fn: (() => number) | null): void {
  source = fn ?? defaultSource;
}
