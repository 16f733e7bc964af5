// The benchmark's image: `size` bytes of a fixed pseudo-random sequence (xorshift32),
// the same in the page and in the runner that writes the reference file.
/** @param {number} size */
export function benchBytes(size) {
  const words = new Uint32Array(Math.ceil(size / 4));
  let x = 0x9e3779b9;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  return new Uint8Array(words.buffer, 0, size);
}
