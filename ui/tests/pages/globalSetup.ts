// Builds the page once into a temporary folder for the browser tests, or takes the build
// named by LUMIVANE_PAGES_DIST.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    distDir: string;
  }
}

export default async function setup(project: TestProject) {
  // scripts/test has just built the page into the build folder; test that build.
  const built = process.env.LUMIVANE_PAGES_DIST;
  if (built) {
    if (!existsSync(join(built, 'index.html'))) throw new Error(`LUMIVANE_PAGES_DIST=${built} holds no built page`);
    project.provide('distDir', resolve(built));
    return;
  }
  const root = fileURLToPath(new URL('../..', import.meta.url));
  const outDir = mkdtempSync(join(tmpdir(), 'lumivane-pages-'));
  // Vitest runs with NODE_ENV=test, which would give a development bundle; test the real one.
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      root,
      mode: 'production',
      configFile: join(root, 'vite.config.ts'),
      logLevel: 'error',
      build: { outDir, emptyOutDir: true },
    });
  } finally {
    process.env.NODE_ENV = env;
  }
  project.provide('distDir', outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}
