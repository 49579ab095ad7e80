import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

interface Grant {
  plugin: string;
  operations: string[];
  windows: string[];
}
const cfg = JSON.parse(readFileSync(join(__dirname, '../../app-config.json'), 'utf8')) as {
  version: string;
  window: { label: string; width: number; height: number };
  windowPatterns: string[];
  permissions: Grant[];
  openerUrlScope: string[];
  updater: { endpointPath: string; publicKey: string | null };
};

const glob = (pattern: string, label: string) =>
  new RegExp(`^${pattern.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`).test(label);

function allowed(plugin: string, op: string, label: string): boolean {
  return cfg.permissions.some((g) => g.plugin === plugin && g.operations.includes(op) && g.windows.some((w) => glob(w, label)));
}

describe('application configuration', () => {
  it('declares the main window and version', () => {
    expect(cfg.version).toBe('1.9.0');
    expect(cfg.window).toMatchObject({ label: 'main', width: 800, height: 650 });
  });

  it('grants 111 operations to the 12 patterns, each operation once', () => {
    expect(cfg.windowPatterns).toHaveLength(12);
    const ops = cfg.permissions.flatMap((g) => g.operations.map((o) => `${g.plugin}|${o}`));
    expect(ops).toHaveLength(111);
    expect(new Set(ops).size).toBe(111);
    for (const g of cfg.permissions) for (const w of g.windows) expect(cfg.windowPatterns).toContain(w);
  });

  it.each([
    ['window', 'hide', 'toast_3', true],
    ['window', 'show', 'toast_3', false],
    ['window', 'set_focus', 'toast_3', false],
    ['window', 'show', 'editor_1700000000000', true],
    ['window', 'set_focus', 'editor_1700000000000', true],
    ['window', 'set_title', 'editor_1700000000000', true],
    ['opener', 'open_url', 'main', true],
    ['opener', 'open_url', 'archive_window', true],
    ['opener', 'open_url', 'editor_1', false],
    ['window', 'close', 'scroll_progress', false],
    ['window', 'close', 'scroll_picker', true],
    ['window', 'start_dragging', 'ocr_result', true],
    ['window', 'set_title', 'ocr_result', true],
    ['updater', 'check', 'main', true],
    ['updater', 'check', 'archive_window', false],
    ['window', 'available_monitors', 'overlay_main', true],
    ['window', 'close', 'unknown_window', false],
    ['dialog', 'ask', 'editor_1', false],
  ])('%s|%s from %s → %s', (plugin, op, label, want) => {
    expect(allowed(plugin, op, label)).toBe(want);
  });

  it('has no built-in update key', () => {
    expect(cfg.updater.endpointPath).toBe('/updater/latest.json');
    expect(cfg.updater.publicKey).toBeNull();
  });
});
