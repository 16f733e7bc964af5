// Voice input's samples: the blocks of the capture joined, and brought to 16 kHz.

export const SPEECH_RATE = 16000;
/** Half a second at 16 kHz: less than this is not worth a live pass. */
export const LIVE_MIN_SAMPLES = 8000;

export function joinBlocks(blocks: Float32Array[]): Float32Array {
  let n = 0;
  for (const b of blocks) n += b.length;
  const out = new Float32Array(n);
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

/** At another rate, the sample at floor(i × rate / 16,000) for each i below length × 16,000 / rate. */
export function toSpeechRate(samples: Float32Array, rate: number): Float32Array {
  if (rate === SPEECH_RATE || !(rate > 0)) return samples;
  const n = Math.ceil((samples.length * SPEECH_RATE) / rate);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) out[i] = samples[Math.floor((i * rate) / SPEECH_RATE)];
  return out;
}
