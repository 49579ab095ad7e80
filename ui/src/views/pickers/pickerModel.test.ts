import { describe, expect, it } from 'vitest';
import { monitorRects, offeredWindows, pickerFor, placeHint, primaryIndex, releaseAction, spanRect, type WindowHit } from './pickerModel';

const mon = (x: number, y: number, width: number, height: number, scaleFactor: number) => ({
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

const hit: WindowHit = { hwnd: 7, title: 'doc', x: 10, y: 10, w: 500, h: 400, scroll: { x: 20, y: 60, w: 300, h: 200 } };

describe('picker model', () => {
  it('reads the for field', () => {
    expect(pickerFor('?mode=window-picker')).toBe('image');
    expect(pickerFor('?mode=window-picker&for=video')).toBe('video');
    expect(pickerFor('?mode=window-picker&for=scroll')).toBe('scroll');
  });

  it('drops the picker itself from the list', () => {
    const items = [
      { hwnd: 1, title: '캡처할 창 선택', width: 1, height: 1 },
      { hwnd: 2, title: 'Terminal', width: 1, height: 1 },
      { hwnd: 3, title: 'Select a window to record', width: 1, height: 1 },
    ];
    expect(offeredWindows(items).map((i) => i.hwnd)).toEqual([2]);
  });

  it('lays monitors out from the top-left corner at the primary scale', () => {
    const all = [mon(-1920, 0, 1920, 1080, 1), mon(0, 0, 2880, 1620, 1.5)];
    expect(monitorRects(all, all[1])).toEqual([
      { x: 0, y: 0, w: 1280, h: 720 },
      { x: 1280, y: 0, w: 1920, h: 1080 },
    ]);
    expect(primaryIndex(all, all[1])).toBe(1);
    expect(monitorRects(all, null)[1].x).toBe(1920);
  });

  it('moves the hint only between monitors', () => {
    const rects = [
      { x: 0, y: 0, w: 1280, h: 720 },
      { x: 1280, y: 0, w: 1920, h: 1080 },
    ];
    const first = placeHint(rects, { x: 100, y: 100 }, null);
    expect(first).toEqual({ index: 0, x: 640, y: 692 });
    expect(placeHint(rects, { x: 900, y: 500 }, first)).toBe(first);
    expect(placeHint(rects, { x: 1300, y: 10 }, first)).toEqual({ index: 1, x: 2240, y: 1052 });
    expect(placeHint(rects, { x: -5, y: 10 }, first)).toBe(first);
  });

  it('decides what a release starts', () => {
    expect(releaseAction(spanRect({ x: 0, y: 0 }, { x: 16, y: 20 }), hit, hit, false)).toEqual({
      kind: 'start', hwnd: 7, region: { x: 0, y: 0, w: 16, h: 20 }, autoTrim: true,
    });
    expect(releaseAction(spanRect({ x: 0, y: 0 }, { x: 16, y: 16 }), null, hit, false)).toEqual({ kind: 'close' });
    // A 10 x 10 drag acts like a click.
    expect(releaseAction(spanRect({ x: 5, y: 5 }, { x: 15, y: 15 }), hit, hit, false)).toEqual({
      kind: 'start', hwnd: 7, region: hit.scroll, autoTrim: true,
    });
    expect(releaseAction(null, hit, hit, true)).toEqual({ kind: 'start', hwnd: 7, region: null, autoTrim: false });
    // No area found: the whole window, trimmed to what moves.
    expect(releaseAction(null, null, { ...hit, scroll: null }, false)).toEqual({ kind: 'start', hwnd: 7, region: null, autoTrim: true });
    expect(releaseAction(null, null, { ...hit, scroll: null }, true)).toEqual({ kind: 'start', hwnd: 7, region: null, autoTrim: false });
    expect(releaseAction(null, null, null, false)).toEqual({ kind: 'close' });
  });
});
