import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { buildCsp, inlineScripts, loadCspConfig, sha256Source } from './csp.ts';

// Writes csp.txt beside index.html: the policy with the hashes of the main script, any further
// script chunks and the inline theme script. The native scheme handler attaches it to HTML answers.
function cspFile(): Plugin {
  return {
    name: 'lumivane-csp',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const hashes: string[] = [];
      const chunks = Object.values(bundle)
        .filter((f) => f.type === 'chunk')
        .sort((a, b) => Number(b.type === 'chunk' && b.isEntry) - Number(a.type === 'chunk' && a.isEntry));
      for (const c of chunks) if (c.type === 'chunk') hashes.push(sha256Source(c.code));
      const html = bundle['index.html'];
      if (html && html.type === 'asset') {
        const text = typeof html.source === 'string' ? html.source : new TextDecoder().decode(html.source);
        for (const s of inlineScripts(text)) hashes.push(sha256Source(s));
      }
      this.emitFile({ type: 'asset', fileName: 'csp.txt', source: buildCsp(loadCspConfig(), hashes) + '\n' });
    },
  };
}

// The build is embedded into the executable; every window loads the same index.html.
export default defineConfig({
  plugins: [react(), cspFile()],
  base: '/',
  build: {
    outDir: process.env.LUMIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
          environment: 'node',
        },
      },
      {
        extends: true,
        test: {
          name: 'pages',
          include: ['tests/pages/**/*.test.ts'],
          environment: 'node',
          globalSetup: ['tests/pages/globalSetup.ts'],
          // Above the harness's WAIT_MS, so a wait that never ends is reported by its own name.
          testTimeout: 300_000,
          hookTimeout: 300_000,
        },
      },
    ],
  },
});
