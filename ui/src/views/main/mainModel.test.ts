import { describe, expect, it } from 'vitest';
import type { MonitorItem } from '../../shell/types';
import { realSettings } from '../../../tests/fixtures/settings';
import {
  durationBadge,
  fullscreenCardAction,
  hintField,
  launchForCard,
  launchForMonitor,
  menuItems,
  menuPlacement,
  metaText,
  shortcutHint,
} from './mainModel';

const one: MonitorItem[] = [{ index: 0, width: 1920, height: 1080, is_primary: true }];
const two: MonitorItem[] = [
  { index: 0, width: 2560, height: 1440, is_primary: false },
  { index: 1, width: 1920, height: 1080, is_primary: true },
];
const noPrimary: MonitorItem[] = [
  { index: 3, width: 800, height: 600, is_primary: false },
  { index: 4, width: 800, height: 600, is_primary: false },
];

describe('launcher', () => {
  it.each([
    ['region', 'image', 'region'],
    ['region', 'video', 'video_region'],
    ['window', 'image', 'window'],
    ['window', 'video', 'video_window'],
    ['scroll', 'image', 'scroll'],
  ] as const)('%s card in %s mode → %s', (card, mode, kind) => {
    expect(launchForCard(card, mode)).toEqual({ kind });
  });

  it.each([
    [[], 'all'],
    [one, 0],
    [two, 'menu'],
  ] as const)('full-screen card with %j', (monitors, want) => {
    expect(fullscreenCardAction(monitors)).toBe(want);
  });

  it.each([
    ['all', 'image', two, { kind: 'virtual_screen' }],
    [1, 'image', two, { kind: 'full_screen', monitorIndex: 1 }],
    [0, 'video', two, { kind: 'video_fullscreen', monitorIndex: 0 }],
    ['all', 'video', two, { kind: 'video_fullscreen', monitorIndex: 1 }],
    ['all', 'video', noPrimary, { kind: 'video_fullscreen', monitorIndex: 0 }],
    ['all', 'video', [], { kind: 'video_fullscreen', monitorIndex: 0 }],
  ] as const)('monitor choice %s in %s mode', (choice, mode, monitors, want) => {
    expect(launchForMonitor(choice, mode, monitors)).toEqual(want);
  });

  // The hints read the record's nested `shortcuts`, as get_settings of a fresh store gives it.
  it.each([
    ['region', 'image', 'global_image', 'Ctrl + Alt + C'],
    ['region', 'video', 'global_video', 'Ctrl + Alt + R'],
    ['fullscreen', 'image', 'global_fullscreen', 'Ctrl + Alt + A'],
    ['fullscreen', 'video', 'global_video_fullscreen', 'Ctrl + Shift + Alt + A'],
    ['window', 'image', 'global_window', 'Ctrl + Alt + W'],
    ['window', 'video', 'global_video_window', 'Ctrl + Shift + Alt + W'],
    ['scroll', 'image', 'global_scroll', 'Ctrl + Alt + L'],
  ] as const)('hint of %s in %s mode is %s of the real record', (card, mode, field, hint) => {
    expect(hintField(card, mode)).toBe(field);
    expect(shortcutHint(realSettings().shortcuts[hintField(card, mode)])).toBe(hint);
  });

  it.each([
    ['Ctrl+Alt+C', 'Ctrl + Alt + C'],
    ['ctrl+shift+alt+meta', 'ctrl + shift + alt + meta'],
    ['Ctrl+Shift+Alt+Meta+X', null],
    ['', null],
    ['  +  ', null],
    [undefined, null],
    [5, null],
    ['PrintScreen', 'PrintScreen'],
  ])('hint %j → %j', (combo, want) => expect(shortcutHint(combo)).toBe(want));
});

describe('recent cards', () => {
  it.each([
    [{ file_missing: true, media_type: 'image', pinned: false }, ['delete']],
    [{ file_missing: false, media_type: 'image', pinned: false }, ['openEditor', 'copy', 'favorite', 'openFolder', 'delete']],
    [{ file_missing: false, media_type: 'video', pinned: true }, ['preview', 'copy', 'unfavorite', 'openFolder', 'delete']],
    [{ file_missing: false, media_type: 'gif', pinned: false }, ['preview', 'copy', 'favorite', 'openFolder', 'delete']],
  ])('menu of %j', (row, want) => expect(menuItems(row)).toEqual(want));

  it('menu opens below when 240 px fit, else above', () => {
    const card = { left: 20, top: 300, bottom: 400, width: 120 };
    expect(menuPlacement(card, 640)).toEqual({ left: 20, width: 120, top: 404 });
    expect(menuPlacement(card, 639)).toEqual({ left: 20, width: 120, bottom: 639 - 300 + 4 });
  });

  it.each([
    [{ media_type: 'video', width: 1920, height: 1080 }, 'MP4 · 1080p'],
    [{ media_type: 'image', width: 1280, height: 720 }, '1280×720'],
    [{ media_type: 'gif', width: 640, height: 480 }, '640×480'],
  ])('meta of %j', (row, want) => expect(metaText(row)).toBe(want));

  it.each([
    [{ media_type: 'video', duration_ms: 65_400 }, '1:05'],
    [{ media_type: 'gif', duration_ms: 3_000 }, '0:03'],
    [{ media_type: 'video', duration_ms: 0 }, null],
    [{ media_type: 'video', duration_ms: null }, null],
    [{ media_type: 'image', duration_ms: 5_000 }, null],
  ])('duration badge of %j', (row, want) => expect(durationBadge(row)).toBe(want));
});
