import { randomUUID } from 'node:crypto';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { version } from './package.json';

// The web view loads only WOFF2; drop the WOFF fallbacks that the font
// packages list, so they are neither bundled nor embedded.
function woff2Only(): Plugin {
  return {
    name: 'velmar-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!id.includes('@fontsource') || !id.endsWith('.css')) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g, ''), map: null };
    },
  };
}

// /build-info.json: the id of this interface build and its version.
function buildInfo(): Plugin {
  return {
    name: 'velmar-build-info',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'build-info.json',
        source: JSON.stringify({ id: randomUUID(), version }) + '\n',
      });
    },
  };
}

export default defineConfig({
  plugins: [woff2Only(), preact(), buildInfo()],
  // The development build of the window loads this server under the
  // development policy (the same text as the application configuration).
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    headers: {
      'Content-Security-Policy':
        "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
        "img-src 'self' velmar-asset: data:; media-src 'self' velmar-asset:; font-src 'self'; " +
        "connect-src velmar-ipc: http://127.0.0.1:1420 ws://127.0.0.1:1420; object-src 'none'",
    },
  },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    reportCompressedSize: true,
    // Each screen is a chunk of its own (see src/screenParts.tsx); the small
    // pieces they share (an icon, a short table) go into a neighbour rather
    // than being a file each.
    rollupOptions: { output: { experimentalMinChunkSize: 8_000 } },
  },
  test: {
    environment: 'happy-dom',
  },
});
