import { describe, expect, it, vi } from 'vitest';
import { realSettings } from '../../../tests/fixtures/settings';
import {
  OFFERED,
  canSend,
  conflictOf,
  driverUrl,
  editorDefaults,
  editorKeyStep,
  feedbackArgs,
  gifEstimate,
  globalKeyStep,
  guardedChange,
  selectedOf,
  statusBox,
  withEditorKey,
  withGlobalReset,
  type AutoDeleteStatus,
  type Row,
} from './settingsModel';

describe('GIF estimate', () => {
  it.each([
    [15, 50, 128, '~5.4 MB'],
    [24, 75, 256, '~22.2 MB'],
    [10, 25, 64, '~791 KB'],
    // The KB/MB edge: 0.90 MB reads in KB, 1.03 MB in MB.
    [10, 25, 128, '~923 KB'],
    [10, 25, 256, '~1.0 MB'],
  ])('%s fps, %s %%, %s colours: %s', (fps, res, colors, want) => {
    expect(gifEstimate(fps, res, colors)).toBe(want);
  });
});

describe('toggles', () => {
  it.each([
    [OFFERED.edit_mode, 'in_place', null],
    [OFFERED.archive_threshold_gb, 3, null],
    [OFFERED.archive_threshold_gb, 10, 10],
    [OFFERED.gif_fps, 30, null],
    [OFFERED.language, 'en', 'en'],
  ] as const)('%j with %j selects %j', (values, stored, want) => {
    expect(selectedOf(values as readonly (string | number)[], stored)).toBe(want);
  });
});

const status = (over: Partial<AutoDeleteStatus> = {}): AutoDeleteStatus => ({
  total_bytes: 0,
  threshold_bytes: 10_000_000_000,
  pending_count: 0,
  pending_bytes: 0,
  stuck: false,
  deleted_count: 0,
  deleted_bytes: 0,
  ...over,
});

describe('guarded change', () => {
  const base = realSettings({ archive_auto_delete: true, archive_threshold_gb: 10 });
  const run = async (current: typeof base, patch: object, st: AutoDeleteStatus | Error, confirmAnswer = true) => {
    const calls = { status: [] as number[], confirm: [] as [number, string][], applied: [] as object[], logs: [] as string[] };
    const r = await guardedChange(current, patch, {
      status: async (g) => {
        calls.status.push(g);
        if (st instanceof Error) throw st;
        return st;
      },
      confirm: async (c, s) => {
        calls.confirm.push([c, s]);
        return confirmAnswer;
      },
      apply: (p) => calls.applied.push(p),
      log: (l) => calls.logs.push(l),
    });
    return { r, ...calls };
  };

  it('turning auto-delete on with something pending asks; confirm applies', async () => {
    const off = realSettings({ archive_auto_delete: false, archive_threshold_gb: 10 });
    const x = await run(off, { archive_auto_delete: true }, status({ pending_count: 12, pending_bytes: 3_200_000_000 }));
    expect(x.status).toEqual([10]);
    expect(x.confirm).toEqual([[12, '3.2 GB']]);
    expect(x.applied).toEqual([{ archive_auto_delete: true }]);
  });
  it('cancel drops the change', async () => {
    const off = realSettings({ archive_auto_delete: false });
    const x = await run(off, { archive_auto_delete: true }, status({ pending_count: 1, pending_bytes: 5 }), false);
    expect(x.r).toBe('dropped');
    expect(x.applied).toEqual([]);
  });
  it('raising the limit never asks', async () => {
    const x = await run(base, { archive_threshold_gb: 20 }, status({ pending_count: 5 }));
    expect(x.status).toEqual([]);
    expect(x.applied).toEqual([{ archive_threshold_gb: 20 }]);
  });
  it('lowering asks only when something would go', async () => {
    const none = await run(base, { archive_threshold_gb: 5 }, status({ pending_count: 0 }));
    expect(none.status).toEqual([5]);
    expect(none.confirm).toEqual([]);
    expect(none.applied).toEqual([{ archive_threshold_gb: 5 }]);
    const some = await run(base, { archive_threshold_gb: 1 }, status({ pending_count: 2, pending_bytes: 1500 }));
    expect(some.confirm).toEqual([[2, '2 KB']]);
  });
  it('lowering with auto-delete off never asks', async () => {
    const x = await run(realSettings({ archive_auto_delete: false }), { archive_threshold_gb: 1 }, status({ pending_count: 9 }));
    expect(x.status).toEqual([]);
    expect(x.applied).toHaveLength(1);
  });
  it('a failed status call drops the change', async () => {
    const x = await run(realSettings({ archive_auto_delete: false }), { archive_auto_delete: true }, new Error('db'));
    expect(x.r).toBe('dropped');
    expect(x.applied).toEqual([]);
    expect(x.logs).toEqual(['[settings] archive_auto_delete_status failed']);
  });
});

describe('status box', () => {
  it('usage line, accent bar in proportion, no warning under the limit', () => {
    const b = statusBox(status({ total_bytes: 2_500_000_000 }), 10, false);
    expect(b.usage).toEqual({ used: '2.5 GB', limit: '10 GB' });
    expect(b.barPercent).toBe(25);
    expect(b.over).toBe(false);
    expect([b.willDelete, b.stuck, b.history]).toEqual([null, false, null]);
  });
  it('over the limit: red and full; a threshold of 0 bytes divides by 1', () => {
    expect(statusBox(status({ total_bytes: 13e9 }), 10, true)).toMatchObject({ over: true, barPercent: 100 });
    expect(statusBox(status({ total_bytes: 0, threshold_bytes: 0 }), 0, false).barPercent).toBe(0);
    expect(statusBox(status({ total_bytes: 5, threshold_bytes: 0 }), 0, false)).toMatchObject({ barPercent: 100, over: true });
  });
  it('the three warnings', () => {
    expect(statusBox(status({ pending_count: 3, pending_bytes: 3e9 }), 10, false).willDelete).toEqual({ count: 3, size: '3.0 GB' });
    expect(statusBox(status({ pending_count: 3 }), 10, true).willDelete).toBeNull();
    expect(statusBox(status({ stuck: true }), 10, true).stuck).toBe(true);
    expect(statusBox(status({ stuck: true }), 10, false).stuck).toBe(false);
    expect(statusBox(status({ deleted_count: 4, deleted_bytes: 12_345_678, last_deleted_at: 1_700_000_000_000 }), 10, true).history).toEqual({
      count: 4,
      size: '12 MB',
      when: 1_700_000_000_000,
    });
    expect(statusBox(status({ deleted_count: 4 }), 10, true).history).toBeNull();
  });
});

const key = (k: string, code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
  key: k,
  code,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
});

describe('shortcut capture', () => {
  const sc = realSettings().shortcuts;
  const image: Row = { kind: 'global', which: 'image' };
  it.each([
    ['Ctrl+Alt alone keeps waiting', key('Alt', 'AltLeft', { ctrl: true, alt: true }), { kind: 'ignore' }],
    ['Ctrl+Alt+K is sent', key('k', 'KeyK', { ctrl: true, alt: true }), { kind: 'send', combo: 'Ctrl+Alt+K' }],
    ['K alone needs a modifier', key('k', 'KeyK'), { kind: 'message', message: { key: 'settings.errors.needModifier' }, stop: false }],
    ['F5 is no single letter or digit', key('F5', 'F5', { ctrl: true }), { kind: 'message', message: { key: 'settings.errors.globalSingleKey' }, stop: false }],
    ['Ctrl+S is a fixed editor key; capture stops', key('s', 'KeyS', { ctrl: true }), { kind: 'message', message: { key: 'settings.errors.fixedConflict' }, stop: true }],
    ['Ctrl+Alt+A is the full-screen shortcut', key('a', 'KeyA', { ctrl: true, alt: true }), { kind: 'message', message: { key: 'settings.errors.assigned', item: 'settings.shortcuts.global.fullscreen' }, stop: true }],
    ['Ctrl+Alt+C is its own row: sent again', key('c', 'KeyC', { ctrl: true, alt: true }), { kind: 'send', combo: 'Ctrl+Alt+C' }],
    ['Shift+Meta+1 by the physical digit', key('!', 'Digit1', { shift: true, meta: true }), { kind: 'send', combo: 'Shift+Meta+1' }],
    ['Esc cancels', key('Escape', 'Escape'), { kind: 'cancel' }],
    ['Backspace clears natively', key('Backspace', 'Backspace'), { kind: 'clear' }],
    ['Delete clears natively', key('Delete', 'Delete'), { kind: 'clear' }],
  ] as const)('global: %s', (_n, ev, want) => {
    expect(globalKeyStep(ev, sc, image as Extract<Row, { kind: 'global' }>)).toEqual(want);
  });

  const arrow = { kind: 'tool', tool: 'arrow' } as const;
  it.each([
    ['r is the rectangle\'s', arrow, key('r', 'KeyR'), { kind: 'message', message: { key: 'settings.errors.assigned', item: 'settings.shortcuts.tools.rect' }, stop: false }],
    ['shift+r is free', arrow, key('R', 'KeyR', { shift: true }), { kind: 'store', value: 'shift+r' }],
    ['ctrl+q is free', arrow, key('q', 'KeyQ', { ctrl: true }), { kind: 'store', value: 'ctrl+q' }],
    ['Ctrl+S is fixed; capturing goes on', arrow, key('s', 'KeyS', { ctrl: true }), { kind: 'message', message: { key: 'settings.errors.fixedConflict' }, stop: false }],
    ['F5 is refused with the tool text', arrow, key('F5', 'F5'), { kind: 'message', message: { key: 'settings.errors.toolSingleKey' }, stop: false }],
    ['Enter is refused with the expand text', { kind: 'expand' }, key('Enter', 'Enter'), { kind: 'message', message: { key: 'settings.errors.expandSingleKey' }, stop: false }],
    ['/ is refused with the extraction text', { kind: 'ocr' }, key('/', 'Slash'), { kind: 'message', message: { key: 'settings.errors.ocrSingleKey' }, stop: false }],
    ['x is the extraction key', { kind: 'expand' }, key('x', 'KeyX'), { kind: 'message', message: { key: 'settings.errors.assigned', item: 'settings.shortcuts.ocrLabel' }, stop: false }],
    ['Backspace empties', arrow, key('Backspace', 'Backspace'), { kind: 'store', value: '' }],
    ['Shift alone waits', arrow, key('Shift', 'ShiftLeft', { shift: true }), { kind: 'ignore' }],
    ['Esc cancels', arrow, key('Escape', 'Escape'), { kind: 'cancel' }],
  ] as const)('editor: %s', (_n, row, ev, want) => {
    expect(editorKeyStep(ev, sc, row as Exclude<Row, { kind: 'global' }>)).toEqual(want);
  });

  it('an editor key may not take a global shortcut', () => {
    expect(conflictOf(sc, 'ctrl+alt+w', { kind: 'tool', tool: 'pen' })).toEqual({ kind: 'global', which: 'window' });
  });

  it('a stored tool key writes all nine entries; Backspace shows None', () => {
    const next = withEditorKey({ ...sc, tool_keys: { rect: 'r' } }, { kind: 'tool', tool: 'arrow' }, '');
    expect(next.tool_keys).toEqual({ rect: 'r', circle: 'o', arrow: '', line: 'l', pen: 'p', text: 't', number: 'n', blur: 'm', highlight: 'h' });
  });

  it('resetting the editor group restores r, o, a, l, p, t, n, m, h, e and x', () => {
    const changed = { ...sc, tool_keys: { rect: 'q' }, expand_key: '', ocr_key: 'ctrl+k' };
    const d = editorDefaults(changed);
    expect(Object.values(d.tool_keys)).toEqual(['r', 'o', 'a', 'l', 'p', 't', 'n', 'm', 'h']);
    expect([d.expand_key, d.ocr_key]).toEqual(['e', 'x']);
    expect(d.global_image).toBe(sc.global_image);
  });

  it('the global reset stores the seven answered texts', () => {
    const r = { image: 'Ctrl+Alt+C', video: 'Ctrl+Alt+R', fullscreen: 'Ctrl+Alt+A', window: 'Ctrl+Alt+W', video_fullscreen: 'Ctrl+Shift+Alt+A', video_window: 'Ctrl+Shift+Alt+W', scroll: 'Ctrl+Alt+L' };
    const next = withGlobalReset({ ...sc, global_image: '', global_scroll: 'Ctrl+Alt+K' }, r);
    expect(next).toEqual(sc);
  });
});

describe('feedback form', () => {
  it.each([
    ['idle', '', false, false],
    ['idle', '  ', false, false],
    ['idle', '', true, true],
    ['idle', 'hi', false, true],
    ['sending', 'hi', true, false],
    ['failed', 'hi', true, true],
  ] as const)('%s with %j, logs %s → Send enabled %s', (state, text, logs, want) => {
    expect(canSend(state, text, logs)).toBe(want);
  });
  it('an empty message is sent as null', () => {
    expect(feedbackArgs('   ', true)).toEqual({ message: null, includeLogs: true });
    expect(feedbackArgs(' hi ', false)).toEqual({ message: 'hi', includeLogs: false });
  });
});

describe('links', () => {
  it('driver pages by maker, the general page otherwise', () => {
    expect(driverUrl('nvidia')).toContain('nvidia.com');
    expect(driverUrl('intel')).toContain('intel.com');
    expect(driverUrl('amd')).toContain('amd.com');
    expect(driverUrl('')).toContain('debian.org');
  });
});

void vi;
