// Build of the page: one script bundle and one stylesheet, written where the native build asks for them.
import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The native build passes its own output folder so that the page never lands inside the source tree there.
const outDir = process.env.LORVANE_PAGE_OUT_DIR ? resolve(process.env.LORVANE_PAGE_OUT_DIR) : 'dist';

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
