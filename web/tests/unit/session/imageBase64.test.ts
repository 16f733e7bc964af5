import { describe, expect, it } from 'vitest';
import { BASE64_READ_SLICE, blobToBase64, bytesToBase64 } from '../../../src/api/images';

describe('blobToBase64', () => {
  it('joins the base64 of the slices it reads into that of the whole blob', async () => {
    const slice = BASE64_READ_SLICE;
    for (const size of [0, 1, 2, slice - 1, slice, slice + 1, 2 * slice + 2]) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 7919) >>> 3;
      expect(await blobToBase64(new Blob([bytes])), `${size} bytes`).toBe(bytesToBase64(bytes));
    }
  });
});
