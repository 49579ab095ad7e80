#!/usr/bin/env node
// The library page's filtering and grouping of 10,000 entries (what runs on every input
// change), against one Array.filter pass over the same list; in Node and in Chromium.
//   node bench/page/library_filter.mjs        (after `npm ci` in ui/)
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(require.resolve('vite'));
const { chromium } = require('playwright-core');

// The model as one plain script defining globalThis.model.
const out = await build({
  root: ui,
  configFile: false,
  logLevel: 'error',
  build: {
    write: false,
    minify: true,
    lib: { entry: join(ui, 'src/views/archive/archiveModel.ts'), formats: ['iife'], name: 'model' },
  },
});
const code = (Array.isArray(out) ? out[0] : out).output[0].code;

// The measurement itself, run in Node and in the browser alike.
function measure(rounds) {
  const m = globalThis.model;
  const now = Date.UTC(2025, 5, 4, 10, 0, 0);
  const apps = ['code', 'firefox', 'slack', 'terminal', 'gimp', 'obs', 'zoom'];
  const entries = [];
  for (let i = 0; i < 10000; i++) {
    entries.push({
      uuid: 'u' + i, media_type: i % 7 === 0 ? 'gif' : i % 5 === 0 ? 'video' : 'image',
      created_at: now - i * 37 * 60_000, archive_path: '/p/' + i, thumb_path: '/t/' + i, export_path: null,
      width: 1920, height: 1080, capture_kind: 'region', source_app: apps[i % apps.length], source_title: 'T' + i,
      duration_ms: null, has_audio: false, pinned: i % 13 === 0, memo: null, file_size: 1000 + i, file_missing: false,
    });
  }
  const inputs = [
    { type: 'all', period: 'all', source: null, favoritesOnly: false },
    { type: 'image', period: 'month', source: null, favoritesOnly: false },
    { type: 'all', period: 'week', source: 'code', favoritesOnly: false },
    { type: 'gif', period: 'all', source: null, favoritesOnly: true },
  ];
  const time = (fn) => {
    const times = [];
    // Batches of 20 calls: the browser's clock is coarse.
    for (let r = 0; r < rounds; r++) {
      const t0 = performance.now();
      for (let k = 0; k < 20; k++) fn(inputs[(r + k) % inputs.length]);
      times.push((performance.now() - t0) / 20);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  };
  let sink = 0;
  const base = time((f) => {
    sink += entries.filter((e) => (f.type === 'all' || e.media_type === f.type) && (!f.favoritesOnly || e.pinned)).length;
  });
  const page = time((f) => {
    const visible = m.visibleEntries(entries, f, now);
    sink += m.dayGroups(visible, now).length;
  });
  return { base, page, ratio: page / base, sink };
}

const rounds = 100;
globalThis.eval(code);
const node = measure(rounds);
console.log(`node:     one filter pass ${node.base.toFixed(3)} ms, filter+group ${node.page.toFixed(3)} ms, ratio ${node.ratio.toFixed(2)}`);

const browser = await chromium.launch({ executablePath: process.env.LUMIVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const ctx = await browser.newContext({ timezoneId: 'Europe/Berlin' });
  const page = await ctx.newPage();
  await page.addScriptTag({ content: code });
  const b = await page.evaluate(`(${measure.toString()})(${rounds})`);
  console.log(`chromium: one filter pass ${b.base.toFixed(3)} ms, filter+group ${b.page.toFixed(3)} ms, ratio ${b.ratio.toFixed(2)}`);
} finally {
  await browser.close();
}
