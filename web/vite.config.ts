import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { pageDocument } from './page-document.mjs';

export default defineConfig({
  plugins: [react(), tailwindcss(), pageDocument()],
  base: '/',
  build: { outDir: 'dist', assetsDir: 'assets', emptyOutDir: true, sourcemap: false },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    setupFiles: ['tests/unit/harness/setup.ts'],
    // A worker's files share one DOM window and the packages once imported; the set-up
    // file gives each file fresh page modules and a blank document.
    isolate: false,
    restoreMocks: true,
    silent: 'passed-only',
    // Screen tests render whole sections; the suite runs beside native tests in CI.
    testTimeout: 20_000,
  },
});
