// Builds the upload benchmark's page into the folder given (bench/upload packs it).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { pageDocument } from '../../page-document.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
await build({
  root: here,
  configFile: false,
  plugins: [pageDocument()],
  logLevel: 'error',
  build: { outDir: path.resolve(process.argv[2]), emptyOutDir: true, target: 'es2022' },
});
