import { describe, expect, it } from 'vitest';
import {
  applyElements, barPointFor, clipToWindow, dragRect, masksAround, monitorAt, monitorRects, releaseRegion, shownElement,
  sizeLabelPos, SnapThrottle, tabLevel, wheelLevel,
} from './overlayLogic';
import { inBorderBand, moveRegion, ocrDialogPos, popoverPos, regionHandleAt, resizeRegion, toolbarPos, regionMonitor } from './inplaceGeometry';
import { presetById } from './ratio';

const W = 1920, H = 1080;
const R169 = presetById('16:9')!;
const R11 = presetById('1:1')!;

describe('snapping throttle', () => {
  it('never overlaps and starts at most once per 40 ms', () => {
    const t = new SnapThrottle();
    expect(t.canStart(0)).toBe(true);
    t.start(0);
    expect(t.canStart(100)).toBe(false); // in flight
    t.finish();
    expect(t.canStart(39)).toBe(false);
    expect(t.canStart(40)).toBe(true);
  });
});

describe('element answers', () => {
  const a = { x: 10, y: 10, w: 50, h: 20 }, b = { x: 0, y: 0, w: 200, h: 100 }, c = { x: 0, y: 0, w: 1920, h: 1080 };
  it('an equal answer changes nothing', () => {
    expect(applyElements([a, b], 1, b, [{ ...a, x: 10.4 }, b], null, W, H)).toBeNull();
  });
  it('the level follows the rectangle shown so far', () => {
    expect(applyElements([a, b], 1, b, [a, { x: 5, y: 5, w: 80, h: 40 }, b, c], null, W, H)).toEqual({ list: [a, { x: 5, y: 5, w: 80, h: 40 }, b, c], level: 2 });
    expect(applyElements([a, b], 1, b, [c], null, W, H)).toEqual({ list: [c], level: 0 });
  });
  it('no rectangles shows none', () => {
    expect(applyElements([a], 0, a, [], null, W, H)).toEqual({ list: [], level: 0 });
    expect(shownElement([], 0, null, W, H)).toBeNull();
  });
  it('with 16:9 a 400 × 100 element shows the largest 16:9 box around its centre', () => {
    const e = shownElement([{ x: 100, y: 100, w: 400, h: 100 }], 0, R169, W, H)!;
    expect(e).toEqual({ x: 212, y: 100.5, w: 176, h: 99 });
  });
  it.each([
    [0, 100, 3, 0], [0, -100, 3, 1], [2, -100, 3, 2], [1, 100, 3, 0],
  ])('wheel from %d by %d over %d -> %d', (l, dy, n, want) => expect(wheelLevel(l, dy, n)).toBe(want));
  it('Tab wraps from the last level to the first', () => {
    expect(tabLevel(2, 3)).toBe(0);
    expect(tabLevel(0, 3)).toBe(1);
  });
});

describe('region drag and release', () => {
  const base = { anchor: { x: 10, y: 10 }, element: null, ratio: null, W, H, monitors: [] as { x: number; y: number; w: number; h: number }[] };
  it('clamps the pointer to the window', () => {
    expect(dragRect(100, 100, -50, 2000, null, W, H)).toEqual({ x: 0, y: 100, w: 100, h: 980 });
  });
  it('a 3 × 3 click takes the shown element, cut to the window', () => {
    expect(releaseRegion({ ...base, kind: 'image', drag: { x: 10, y: 10, w: 3, h: 3 }, element: { x: -10, y: 5, w: 100, h: 50 } })).toEqual({ x: 0, y: 5, w: 90, h: 50 });
  });
  it('a click without an element takes nothing', () => {
    expect(releaseRegion({ ...base, kind: 'image', drag: { x: 10, y: 10, w: 3, h: 3 } })).toBeNull();
    expect(releaseRegion({ ...base, kind: 'video', drag: { x: 10, y: 10, w: 0, h: 0 } })).toBeNull();
  });
  it('a 4 × 40 image drag is below the minimum', () => {
    expect(releaseRegion({ ...base, kind: 'image', drag: { x: 10, y: 10, w: 4, h: 40 } })).toBeNull();
  });
  it('video: a 50 × 50 drag from (10, 10) grows to 100 × 100 at (10, 10)', () => {
    expect(releaseRegion({ ...base, kind: 'video', drag: { x: 10, y: 10, w: 50, h: 50 } })).toEqual({ x: 10, y: 10, w: 100, h: 100 });
  });
  it('video: a drag towards the upper left grows away from the anchor', () => {
    expect(releaseRegion({ ...base, kind: 'video', anchor: { x: 300, y: 300 }, drag: { x: 250, y: 250, w: 50, h: 50 } })).toEqual({ x: 200, y: 200, w: 100, h: 100 });
  });
  it('video: ending 20 px before a monitor edge moves the frame onto that monitor', () => {
    const monitors = [{ x: 0, y: 0, w: 960, h: 1080 }, { x: 960, y: 0, w: 960, h: 1080 }];
    const r = releaseRegion({ ...base, kind: 'video', monitors, anchor: { x: 890, y: 10 }, drag: { x: 890, y: 10, w: 50, h: 50 } });
    expect(r).toEqual({ x: 860, y: 10, w: 100, h: 100 });
  });
  it('video with a ratio uses the cover size', () => {
    expect(releaseRegion({ ...base, kind: 'video', ratio: R169, drag: { x: 10, y: 10, w: 30, h: 30 } })).toEqual({ x: 10, y: 10, w: 192, h: 108 });
  });
  it('video: an element grows around its centre', () => {
    expect(releaseRegion({ ...base, kind: 'video', drag: { x: 0, y: 0, w: 0, h: 0 }, element: { x: 500, y: 500, w: 40, h: 20 } })).toEqual({ x: 470, y: 460, w: 100, h: 100 });
  });
});

describe('monitors and labels', () => {
  const mon = (x: number, y: number, w: number, h: number, s = 1) => ({ position: { x, y }, size: { width: w, height: h }, scaleFactor: s });
  it('monitors in page pixels of the primary scale, from the smallest origin', () => {
    const rects = monitorRects([mon(-1920, 0, 1920, 1080, 1), mon(0, 0, 3840, 2160, 2)], mon(0, 0, 3840, 2160, 2));
    expect(rects).toEqual([{ x: 0, y: 0, w: 960, h: 540 }, { x: 960, y: 0, w: 1920, h: 1080 }]);
    expect(monitorAt(rects, 960, 10)).toBe(1);
    expect(monitorAt(rects, 959.9, 10)).toBe(0);
    expect(barPointFor(rects[1])).toEqual({ x: 1920, y: 1052 });
  });
  it('size label goes right-below, else flips', () => {
    expect(sizeLabelPos({ x: 10, y: 10, w: 100, h: 100 }, false, W, H)).toEqual({ left: 118, top: 118 });
    expect(sizeLabelPos({ x: 1800, y: 1000, w: 100, h: 70 }, true, W, H)).toEqual({ left: 1800 - 168 - 8, top: 1000 - 24 - 8 });
  });
  it('four masks around the rectangle', () => {
    expect(masksAround({ x: 10, y: 20, w: 30, h: 40 }, 100, 100)).toEqual([
      { x: 0, y: 0, w: 100, h: 20 }, { x: 0, y: 20, w: 10, h: 40 }, { x: 40, y: 20, w: 60, h: 40 }, { x: 0, y: 60, w: 100, h: 40 },
    ]);
    expect(clipToWindow({ x: -5, y: 1000, w: 20, h: 200 }, W, H)).toEqual({ x: 0, y: 1000, w: 15, h: 80 });
  });
});

describe('in-place region', () => {
  const r = { x: 100, y: 100, w: 200, h: 100 };
  it('handles within 8 px, then the border band', () => {
    expect(regionHandleAt(r, 107, 92)).toBe('nw');
    expect(regionHandleAt(r, 200, 205)).toBe('s');
    expect(regionHandleAt(r, 150, 100)).toBeNull();
    expect(inBorderBand(r, 150, 100)).toBe(true);
    expect(inBorderBand(r, 150, 108)).toBe(true);
    expect(inBorderBand(r, 150, 109)).toBe(false);
    expect(inBorderBand(r, 150, 91)).toBe(false);
  });
  it('a corner dragged inwards stops at 20 × 20', () => {
    expect(resizeRegion(r, 'se', -500, -500, null, W, H)).toEqual({ x: 100, y: 100, w: 20, h: 20 });
    expect(resizeRegion(r, 'nw', 500, 500, null, W, H)).toEqual({ x: 280, y: 180, w: 20, h: 20 });
  });
  it('with 1:1 locked the region stays square in device pixels', () => {
    const s = resizeRegion({ x: 100, y: 100, w: 200, h: 200 }, 'se', -500, -300, R11, W, H, 1.5);
    expect(s.w).toBe(s.h);
    expect(s.w).toBe(20);
    const t = resizeRegion({ x: 100, y: 100, w: 200, h: 200 }, 'se', 37, 5, R11, W, H, 1.5);
    expect(t.w).toBe(t.h);
    expect(Number.isInteger(t.w * 1.5)).toBe(true);
  });
  it('the west edge dragged past the window keeps the east edge', () => {
    expect(resizeRegion(r, 'w', -300, 0, null, W, H)).toEqual({ x: 0, y: 100, w: 300, h: 100 });
  });
  it('the east edge stops at the window', () => {
    expect(resizeRegion(r, 'e', 5000, 0, null, W, H)).toEqual({ x: 100, y: 100, w: 1820, h: 100 });
  });
  it('moves clamped', () => {
    expect(moveRegion(r, -500, 5000, W, H)).toEqual({ x: 0, y: 980, w: 200, h: 100 });
  });
  // The measured bars: 735 px wide (802 with Delete), two rows of 46 px and a 6 px gap.
  const BAR = { w: 735, h: 98 };
  const WIDE = { w: 802, h: 98 };
  const mon = { x: 0, y: 0, w: W, h: H };
  it.each([
    ['below the region', r, BAR, mon, { left: 100, top: 208 }],
    ['above when below would pass the bottom', { x: 1500, y: 900, w: 300, h: 100 }, BAR, mon, { left: 1177, top: 794 }],
    ['at the monitor bottom when neither fits', { x: 0, y: 20, w: 300, h: 1000 }, BAR, mon, { left: 8, top: 974 }],
    ['right edge region with Delete showing', { x: 1700, y: 100, w: 220, h: 100 }, WIDE, mon, { left: 1110, top: 208 }],
    ['on the second monitor, not across both', { x: 2500, y: 100, w: 100, h: 100 }, BAR, { x: 1920, y: 0, w: 1280, h: 1024 }, { left: 2457, top: 208 }],
  ] as const)('%s', (_name, region, bar, monitor, want) => {
    const p = toolbarPos(region, bar, monitor);
    expect({ left: p.left, top: p.top }).toEqual(want);
    // Wholly on the monitor, with its margin.
    expect(p.left).toBeGreaterThanOrEqual(monitor.x + 8);
    expect(p.left + Math.min(bar.w, p.maxWidth)).toBeLessThanOrEqual(monitor.x + monitor.w - 8);
    expect(p.top + bar.h).toBeLessThanOrEqual(monitor.y + monitor.h - 8);
  });
  it('a monitor narrower than the bar lets its rows wrap within the monitor', () => {
    const p = toolbarPos({ x: 600, y: 100, w: 150, h: 100 }, WIDE, { x: 0, y: 0, w: 800, h: 600 });
    expect(p).toEqual({ left: 8, top: 208, maxWidth: 784 });
  });
  it('the region\'s monitor: the one with its centre, else the most overlap, else the window', () => {
    const mons = [{ x: 0, y: 0, w: 1920, h: 1080 }, { x: 1920, y: 0, w: 1280, h: 1024 }];
    expect(regionMonitor({ x: 1800, y: 10, w: 400, h: 100 }, mons, 3200, 1080)).toEqual(mons[1]);
    expect(regionMonitor({ x: 10, y: 10, w: 100, h: 100 }, mons, 3200, 1080)).toEqual(mons[0]);
    expect(regionMonitor({ x: 10, y: 10, w: 100, h: 100 }, [], 3200, 1080)).toEqual({ x: 0, y: 0, w: 3200, h: 1080 });
  });
  it('OCR dialog right of the region, else left, else inside the right edge', () => {
    expect(ocrDialogPos({ x: 100, y: 100, w: 400, h: 300 }, 440, 300, W, H)).toEqual({ left: 512, top: 100 });
    expect(ocrDialogPos({ x: 1000, y: 100, w: 800, h: 300 }, 440, 300, W, H)).toEqual({ left: 548, top: 100 });
    expect(ocrDialogPos({ x: 200, y: 900, w: 1600, h: 100 }, 440, 300, W, H)).toEqual({ left: 1348, top: 768 });
  });
  it('colour pop-over below the disc, else above, clamped', () => {
    expect(popoverPos({ left: 1800, top: 100, bottom: 122 }, W, H)).toEqual({ left: 1668, top: 128 });
    expect(popoverPos({ left: 10, top: 900, bottom: 922 }, W, H)).toEqual({ left: 10, top: 522 });
  });
});
