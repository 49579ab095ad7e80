import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { en } from './en';
import { ko } from './ko';
import { GIF_PRESETS, TOOLS } from '../shell/constants';
import { SETTINGS_TABS } from '../views/settings/settingsModel';

type Tree = { readonly [k: string]: unknown };

function leaves(tree: unknown, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  if (typeof tree === 'string' || Array.isArray(tree)) {
    out.set(prefix, tree);
    return out;
  }
  for (const [k, v] of Object.entries(tree as Tree)) {
    for (const [kk, vv] of leaves(v, prefix ? `${prefix}.${k}` : k)) out.set(kk, vv);
  }
  return out;
}

function lookup(tree: unknown, key: string): unknown {
  return key.split('.').reduce<unknown>((node, part) => (node && typeof node === 'object' ? (node as Tree)[part] : undefined), tree);
}

function strings(v: unknown): string[] {
  if (typeof v === 'string') return [v];
  if (Array.isArray(v)) return v.flatMap(strings);
  if (v && typeof v === 'object') return Object.values(v).flatMap(strings);
  return [];
}

const placeholders = (v: unknown) => [...new Set(strings(v).flatMap((s) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1])))].sort();
const tags = (v: unknown) => strings(v).flatMap((s) => [...s.matchAll(/<\/?([a-z0-9]+)>/gi)].map((m) => m[0])).sort();

const EN = leaves(en);
const KO = leaves(ko);

// The error codes the system names; two of them have no text on purpose.
const OVERVIEW_CODES = [
  'E_CAPTURE_BUSY',
  'E_IMAGE_BUSY',
  'E_RECORD_BUSY',
  'E_RECORD_SAVE_FOLDER',
  'E_RECORD_WINDOW_ZERO',
  'E_SHORTCUT_UNRECOGNIZED',
  'E_SHORTCUT_CONFLICT_CAPTURE',
  'E_SHORTCUT_CONFLICT_EDITOR',
  'E_SHORTCUT_REGISTER_FAIL',
  'E_SCROLL_WGC_FAIL',
  'E_SCROLL_STITCH_FAIL',
];
const UNTRANSLATED = ['E_IMAGE_BUSY', 'E_EDITOR_DIRTY'];
const CODE_TABLE = [
  'E_CAPTURE_BUSY',
  'E_SHORTCUT_UNRECOGNIZED',
  'E_SHORTCUT_CONFLICT_CAPTURE',
  'E_SHORTCUT_CONFLICT_EDITOR',
  'E_SHORTCUT_REGISTER_FAIL',
  'E_RECORD_BUSY',
  'E_RECORD_WINDOW_ZERO',
  'E_RECORD_GIF_UNSUPPORTED',
  'E_RECORD_SAVE_FOLDER',
  'E_RECORD_START',
  'E_SCROLL_WGC_FAIL',
  'E_SCROLL_STITCH_FAIL',
  'E_SAVE_FAILED_ON_CLIPBOARD',
];

describe('text resources', () => {
  it('Korean and English have the same key tree', () => {
    expect([...KO.keys()].sort()).toEqual([...EN.keys()].sort());
  });

  it.each([
    ['common', 3],
    ['settings', 144],
    ['main', 46],
    ['archive', 81],
    ['onboarding', 22],
    ['editor', 50],
    ['cheatsheet', 16],
    ['preview', 29],
    ['videoPanel', 18],
    ['toast', 9],
    ['picker', 4],
    ['overlay', 2],
    ['scrollCapture', 6],
    ['backendErrors', 13],
  ])('section %s has %d keys', (section, n) => {
    expect([...EN.keys()].filter((k) => k.startsWith(`${section}.`))).toHaveLength(n);
    expect([...KO.keys()].filter((k) => k.startsWith(`${section}.`))).toHaveLength(n);
  });

  it('has 443 keys in 14 sections', () => {
    expect(EN.size).toBe(443);
    expect(Object.keys(en)).toHaveLength(14);
  });

  it('every key has the same placeholders and markup tags in both languages', () => {
    const bad: string[] = [];
    for (const [key, v] of EN) {
      const k = KO.get(key);
      if (JSON.stringify(placeholders(v)) !== JSON.stringify(placeholders(k))) bad.push(`${key} placeholders`);
      if (JSON.stringify(tags(v)) !== JSON.stringify(tags(k))) bad.push(`${key} tags`);
    }
    expect(bad).toEqual([]);
  });

  it('uses only the known placeholder names', () => {
    const known = new Set('used limit count size when label item v p n total q px msg sec fps scale colors time stage error filename name free need'.split(' '));
    const used = new Set([...EN.values()].flatMap(placeholders));
    expect([...used].filter((p) => !known.has(p))).toEqual([]);
  });

  it('lists and records have the same shape in both languages', () => {
    for (const [key, v] of EN) {
      if (!Array.isArray(v)) continue;
      const k = KO.get(key) as unknown[];
      expect(k, key).toHaveLength(v.length);
      v.forEach((item, i) => {
        if (item && typeof item === 'object') {
          expect(Object.keys(k[i] as object).sort(), `${key}[${i}]`).toEqual(Object.keys(item).sort());
          const rows = (item as { rows?: unknown[] }).rows;
          if (rows) expect((k[i] as { rows: unknown[] }).rows, `${key}[${i}].rows`).toHaveLength(rows.length);
        }
      });
    }
  });

  it.each([
    ['onboarding.welcome.body', 3],
    ['onboarding.edit.body', 4],
    ['onboarding.ocr.body', 5],
    ['onboarding.archive.body', 3],
    ['onboarding.tray.body', 5],
    ['onboarding.done.body', 4],
    ['settings.shortcuts.fixedGroups', 4],
    ['cheatsheet.modeBranch.rows', 2],
  ])('%s has %d members', (key, n) => {
    expect(lookup(en, key)).toHaveLength(n);
    expect(lookup(ko, key)).toHaveLength(n);
  });

  it('fixed shortcut groups have 2, 5, 5 and 4 rows', () => {
    for (const lang of [en, ko]) {
      expect(lang.settings.shortcuts.fixedGroups.map((g) => g.rows.length)).toEqual([2, 5, 5, 4]);
    }
  });

  it('the done body has an empty second line', () => {
    expect(en.onboarding.done.body[1]).toBe('');
    expect(ko.onboarding.done.body[1]).toBe('');
  });

  it('the GIF estimate suffix begins with a space', () => {
    expect(en.settings.gif.estimateSuffix.startsWith(' ')).toBe(true);
    expect(ko.settings.gif.estimateSuffix.startsWith(' ')).toBe(true);
  });

  it('picker.titleScroll exists in neither language', () => {
    expect(lookup(en, 'picker.titleScroll')).toBeUndefined();
    expect(lookup(ko, 'picker.titleScroll')).toBeUndefined();
  });

  it('backendErrors are exactly the code table', () => {
    expect(Object.keys(en.backendErrors).sort()).toEqual([...CODE_TABLE].sort());
  });

  it('every error code the system names is translated, except the two without texts', () => {
    for (const code of OVERVIEW_CODES.filter((c) => !UNTRANSLATED.includes(c))) {
      expect(lookup(en, `backendErrors.${code}`), code).toBeTypeOf('string');
      expect(lookup(ko, `backendErrors.${code}`), code).toBeTypeOf('string');
    }
    for (const code of UNTRANSLATED) expect(lookup(en, `backendErrors.${code}`)).toBeUndefined();
  });

  it('markup appears only in the four markup texts, and they have no placeholders', () => {
    const markup = [...EN.entries()].filter(([, v]) => tags(v).length > 0).map(([k]) => k).sort();
    expect(markup).toEqual([
      'onboarding.edit.expand',
      'settings.shortcuts.helpGlobal',
      'settings.shortcuts.helpKeys',
      'settings.shortcuts.helpTool',
    ]);
    for (const k of markup) {
      expect(placeholders(EN.get(k)), k).toEqual([]);
      expect(placeholders(KO.get(k)), k).toEqual([]);
    }
  });

  it('every dynamic key the views build exists', () => {
    const sets: [string, readonly string[]][] = [
      ['settings.tabs', SETTINGS_TABS],
      ['settings.language', ['system', 'ko', 'en']],
      ['settings.theme', ['system', 'light', 'dark']],
      ['settings.editTab', ['hybrid', 'hybridDesc', 'separate', 'separateDesc', 'instant', 'instantDesc']],
      ['settings.shortcuts.global', ['image', 'fullscreen', 'window', 'video', 'video_fullscreen', 'video_window', 'scroll']],
      ['settings.shortcuts.tools', TOOLS],
      ['settings.gif.colorOpts', ['64', '128', '256']],
      ['main.recent.type', ['image', 'video', 'gif']],
      ['main.recent.menu', ['openEditor', 'preview', 'copy', 'favorite', 'unfavorite', 'openFolder', 'delete']],
      ['archive.chips', ['all', 'image', 'video', 'gif']],
      ['archive.kind', ['region', 'fullscreen', 'virtual', 'window']],
      ['archive.period', ['all', 'today', 'week', 'month']],
      ['cheatsheet.toolsDetail', TOOLS],
      ['videoPanel.presets', GIF_PRESETS.map((p) => p.id)],
      ['backendErrors', CODE_TABLE],
    ];
    const missing: string[] = [];
    for (const [prefix, values] of sets) {
      for (const v of values) {
        const key = `${prefix}.${v}`;
        if (typeof lookup(en, key) !== 'string') missing.push(`en ${key}`);
        if (typeof lookup(ko, key) !== 'string') missing.push(`ko ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('untranslated signs and words stay the same in both languages', () => {
    for (const key of ['settings.general.on', 'settings.general.off', 'settings.tabs.gif', 'main.recent.type.gif', 'settings.language.ko', 'settings.language.en']) {
      expect(KO.get(key), key).toBe(EN.get(key));
    }
  });

  it('no text is empty except deliberate empty lines', () => {
    const empty = [...EN.entries(), ...KO.entries()].filter(([, v]) => v === '').map(([k]) => k);
    expect(empty).toEqual([]);
  });
});

describe('rendering rule', () => {
  // Texts are inserted unescaped, so they must only ever become text nodes.
  it('no page source writes HTML directly', () => {
    const root = join(__dirname, '..');
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) {
          const src = readFileSync(p, 'utf8');
          if (/dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write/.test(src)) offenders.push(p);
        }
      }
    };
    walk(root);
    expect(offenders).toEqual([]);
  });
});
