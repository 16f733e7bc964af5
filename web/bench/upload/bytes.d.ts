/** `size` bytes of the benchmark's fixed pseudo-random sequence. */
export function benchBytes(size: number): Uint8Array<ArrayBuffer>;
