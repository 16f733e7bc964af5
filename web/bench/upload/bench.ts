// In the real shell: rounds of the page's own upload step (putImageBytes: the file read
// in slices, base64 in the page, upload_bytes_to_url through the bridge) and of the native
// upload of the same bytes from a file (upload_file_to_url), alternating which goes
// first; every timing is reported, the runner takes the medians.
import { blobToBase64, putImageBytes } from '../../src/api/images';
import { invoke } from '../../src/bridge';
import { benchBytes } from './bytes.js';

interface Scenario {
  uploadUrl: string;
  filePath: string;
  size: number;
  rounds: number;
}

type Raw = { invoke: (cmd: string, args?: unknown) => Promise<unknown>; label: string };
const raw = (window as unknown as { __TESSARAN__: Raw }).__TESSARAN__;
const report = (name: string, value: unknown) => raw.invoke('report', { name, value });

async function main() {
  await report('loaded', null);
  if (raw.label !== 'main') return;
  const cfg = JSON.parse(String(await raw.invoke('scenario'))) as Scenario;
  const file = new File([benchBytes(cfg.size)], 'bench.jpg', { type: 'image/jpeg' });
  const page: number[] = [];
  const native: number[] = [];
  const base64: number[] = [];
  const digests = new Set<string>();
  const timed = async (into: number[], run: () => Promise<unknown>) => {
    const t0 = performance.now();
    const r = await run();
    into.push(performance.now() - t0);
    return r;
  };
  const runs = {
    page: async () => digests.add(((await timed(page, () => putImageBytes(file, 'image/jpeg', cfg.uploadUrl, {}))) as { sha256: string }).sha256),
    native: async () =>
      digests.add(((await timed(native, () => invoke('upload_file_to_url', { filePath: cfg.filePath, uploadUrl: cfg.uploadUrl, contentType: 'image/jpeg', extraHeaders: {} }))) as { sha256: string }).sha256),
  };
  for (let round = 0; round < cfg.rounds; round++) {
    for (const kind of round % 2 ? (['native', 'page'] as const) : (['page', 'native'] as const)) await runs[kind]();
    // The page's own share: the read and the encoding alone.
    await timed(base64, () => blobToBase64(file));
  }
  await report('result', { page, native, base64, digests: [...digests], nativeBase64: typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64 === 'function' });
}

main().catch((e) => void report('error', String(e)));
