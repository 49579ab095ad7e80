import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { build, runnerImport, type Rolldown } from 'vite';
import { readFileSync } from 'node:fs';
import { dirname, extname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildCsp, inlineScripts, loadCspConfig, sha256Source } from './csp.ts';

const assetsDir = 'assets';
const REGISTRY = fileURLToPath(new URL('./src/views/registry.tsx', import.meta.url));
const FIRST_FRAME_RENDER = fileURLToPath(new URL('./src/firstFrame/render.tsx', import.meta.url));
const FIRST_FRAME_SHOW = fileURLToPath(new URL('./src/firstFrame/show.ts', import.meta.url));
const PAGE_START = fileURLToPath(new URL('./src/shell/pageStart.ts', import.meta.url));

/** Mode → the module its view loads, as the registry's entries name them. */
function registryModules(source: string, from: string): Record<string, string> {
  const out: Record<string, string> = {};
  // An entry's body ends at the next entry's arrow: one without an import of its own must not
  // take the next one's module.
  const re = /^\s*'?([\w-]+)'?:\s*\(\)\s*=>(?:(?!\(\)\s*=>)[^])*?import\('([^']+)'\)/gm;
  for (let m = re.exec(source); m; m = re.exec(source)) out[m[1]] = resolve(dirname(from), m[2]);
  return out;
}

/** Bundles `code` (a module that imports the page's own modules) into one inline script. */
async function inlineScript(root: string, code: string): Promise<string> {
  const entry = '\0lumivane-inline';
  const out = (await build({
    configFile: false,
    root,
    logLevel: 'silent',
    publicDir: false,
    plugins: [
      {
        name: 'lumivane-inline-entry',
        resolveId: (id) => (id === entry ? id : null),
        load: (id) => (id === entry ? code : null),
      },
    ],
    build: {
      write: false,
      minify: true,
      modulePreload: false,
      copyPublicDir: false,
      rolldownOptions: { input: entry, output: { format: 'iife' } },
    },
  })) as Rolldown.RolldownOutput | Rolldown.RolldownOutput[];
  const script = (Array.isArray(out) ? out[0] : out).output[0].code.trim();
  if (/<\/script|<!--/i.test(script)) throw new Error('an inline script would not stay one script');
  return script;
}

// Each view is a chunk of its own. The HTML names no module script: a script ahead of the
// style sheet fetches this window's entry and view chunks at once (all but the main window),
// and one at the end of the body runs the entry, in the main window after the document has
// loaded, so its first frame is painted before any script is compiled (src/shell/pageStart.ts).
function pageStart(): Plugin {
  let root = '';
  return {
    name: 'lumivane-page-start',
    apply: 'build',
    enforce: 'post',
    configResolved(config) {
      root = config.root;
    },
    async generateBundle(_options, bundle) {
      const html = bundle['index.html'];
      if (!html || html.type !== 'asset') return;
      const chunks = Object.values(bundle).filter((f) => f.type === 'chunk');
      const entry = chunks.find((c) => c.isEntry);
      if (!entry) this.error('no entry chunk');
      const byModule = new Map<string, (typeof chunks)[number]>();
      for (const c of chunks) {
        if (c.facadeModuleId) byModule.set(c.facadeModuleId.slice(0, -extname(c.facadeModuleId).length), c);
      }
      const byFile = new Map(chunks.map((c) => [c.fileName, c]));
      const within = (f: string) => {
        if (!f.startsWith(`${assetsDir}/`)) this.error(`the chunk ${f} is outside ${assetsDir}/`);
        return f.slice(`${assetsDir}/`.length);
      };
      const views: Record<string, string[]> = {};
      for (const [mode, module] of Object.entries(registryModules(readFileSync(REGISTRY, 'utf8'), REGISTRY))) {
        const chunk = byModule.get(module);
        if (!chunk) this.error(`no chunk for the ${mode} view (${module})`);
        const list: string[] = [];
        const add = (name: string) => {
          if (name === entry.fileName || list.includes(name)) return;
          list.push(name);
          for (const dep of byFile.get(name)?.imports ?? []) add(dep);
        };
        add(chunk.fileName);
        // Named within the assets folder: the native side hashes every script whose path the
        // document names into its policy, which these need not be in ('self' admits them).
        views[mode] = list.map(within);
      }
      if (!views.main) this.error('the registry has no main view');
      const table = JSON.stringify({ dir: `/${assetsDir}/`, entry: within(entry.fileName), views });
      const run = (name: string) =>
        inlineScript(root, `import { ${name} } from ${JSON.stringify(PAGE_START)};\n${name}(${table});`);
      const [head, body] = [await run('preloadView'), await run('startPage')];
      let text = typeof html.source === 'string' ? html.source : new TextDecoder().decode(html.source);
      const tag = `<script type="module" crossorigin src="/${entry.fileName}"></script>`;
      const at = text.indexOf(tag);
      if (at < 0) this.error('index.html has no entry script');
      // Ahead of the style sheet: an inline script after a style sheet would wait for it.
      text = `${text.slice(0, at)}<script>${head}</script>${text.slice(at + tag.length)}`;
      const close = text.lastIndexOf('</body>');
      if (close < 0) this.error('index.html has no body');
      html.source = `${text.slice(0, close)}  <script>${body}</script>\n  ${text.slice(close)}`;
    },
  };
}

// The main window's first frame in the HTML itself: rendered here for every language and theme
// (src/firstFrame/render.tsx) into templates after the root, and put in place by an inline
// script bundled from the page's own choice of view, language and theme
// (src/firstFrame/show.ts), so the window's first paint needs none of the page's scripts.
// A build that cannot make it fails.
function mainFirstFrame(): Plugin {
  let root = '';
  return {
    name: 'lumivane-first-frame',
    apply: 'build',
    enforce: 'post',
    configResolved(config) {
      root = config.root;
    },
    async generateBundle(_options, bundle) {
      const html = bundle['index.html'];
      if (!html || html.type !== 'asset') this.error('no index.html to carry the first frame');
      const { module } = await runnerImport<typeof import('./src/firstFrame/render.tsx')>(FIRST_FRAME_RENDER, {
        configFile: false,
        root,
        logLevel: 'error',
        plugins: [react()],
      });
      const frames = Object.entries(module.renderFirstFrames());
      if (frames.length === 0) this.error('no first frame rendered');
      for (const [key, markup] of frames) {
        if (!markup.startsWith('<div class="ms-root">')) this.error(`the first frame ${key} is not the main view`);
        if (/<\/template/i.test(markup)) this.error(`the first frame ${key} would end its template`);
      }
      const script = await inlineScript(root, `import { showFirstFrame } from ${JSON.stringify(FIRST_FRAME_SHOW)};\nshowFirstFrame();`);
      const text = typeof html.source === 'string' ? html.source : new TextDecoder().decode(html.source);
      const rootDiv = '<div id="root"></div>';
      const at = text.indexOf(rootDiv);
      if (at < 0 || text.indexOf(rootDiv, at + 1) >= 0) this.error('index.html has no single empty root');
      const end = at + rootDiv.length;
      const templates = frames.map(([key, markup]) => `\n    <template data-first-frame="${key}">${markup}</template>`).join('');
      html.source = `${text.slice(0, end)}${templates}\n    <script>${script}</script>${text.slice(end)}`;
    },
  };
}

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
  plugins: [react(), pageStart(), mainFirstFrame(), cspFile()],
  base: '/',
  build: {
    outDir: process.env.LUMIVANE_UI_OUT ?? 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsDir,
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
