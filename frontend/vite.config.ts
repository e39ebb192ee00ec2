// Build of the page: one script bundle and one stylesheet, written where the native build asks for them.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { licensesPlugin } from './build/licenses.ts';

// The native build passes its own output folder so that the page never lands inside the source tree there.
const outDir = process.env.LORVANE_PAGE_OUT_DIR ? resolve(process.env.LORVANE_PAGE_OUT_DIR) : 'dist';

const { version } = JSON.parse(readFileSync(resolve(import.meta.dirname, 'package.json'), 'utf8')) as { version: string };

export default defineConfig({
  define: { __LORVANE_VERSION__: JSON.stringify(version) },
  plugins: [react(), tailwindcss(), licensesPlugin(import.meta.dirname)],
  // Relative URLs: the same files are served from lorvane://app/ and from the headless server's root.
  base: './',
  build: {
    outDir,
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
    restoreMocks: true,
    setupFiles: ['src/testSetup.ts'],
    // Bounds against a hang alone: the view tests render whole screens under jsdom, which a machine busy
    // with a native build slows many times over.
    testTimeout: 60_000,
  },
});
