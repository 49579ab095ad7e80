import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build is embedded into the executable; every window loads the same index.html.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: process.env.LUMIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
