// PCM WAV files of 16 kHz mono 16-bit samples: a tone for tests and seeded sessions.
export function wav(seconds, { hz = 16000 } = {}) {
  const n = Math.round(hz * seconds);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(hz, 24); buf.writeUInt32LE(hz * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.sin(i / 8) * 8000), 44 + i * 2);
  return buf;
}

// The duration of a PCM WAV file in seconds (one decimal), or null when the header is not one.
export function wavSeconds(bytes) {
  if (bytes.length < 44 || bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WAVE') return null;
  let off = 12;
  let byteRate = 0;
  while (off + 8 <= bytes.length) {
    const id = bytes.toString('latin1', off, off + 4);
    const size = bytes.readUInt32LE(off + 4);
    if (id === 'fmt ' && off + 16 <= bytes.length) byteRate = bytes.readUInt32LE(off + 16);
    if (id === 'data') return byteRate ? Math.round((Math.min(size, bytes.length - off - 8) / byteRate) * 10) / 10 : null;
    off += 8 + size + (size % 2);
  }
  return null;
}
