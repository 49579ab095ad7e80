import { describe, expect, it } from 'vitest';
import {
  coverSize, findPreset, fitAroundCentre, fitFromCorner, handleResize, minimumUnits, presetById, ratioDrag, sizeText, snap,
} from './ratio';

const R169 = presetById('16:9')!;
const R11 = presetById('1:1')!;
const R916 = presetById('9:16')!;

describe('presets', () => {
  it('finds a preset by its pair', () => {
    expect(findPreset(16, 9)?.id).toBe('16:9');
    expect(findPreset(9, 16)?.id).toBe('9:16');
    expect(findPreset(4, 3)).toBeNull();
    expect(findPreset(16, null)).toBeNull();
    expect(findPreset(undefined, 9)).toBeNull();
  });
});

describe('snap and minimum units', () => {
  it('snaps to whole units of device pixels', () => {
    expect(snap(12.5, R169, 0, 1.5)).toEqual({ w: 192, h: 108 });
    expect(snap(-3, R169, 0, 1)).toEqual({ w: 0, h: 0 });
    expect(snap(1, R169, 12, 1)).toEqual({ w: 192, h: 108 });
  });
  it('does not lose a unit to rounding', () => {
    // 0.1 * 3 * 10 lands a hair below 3 in floating point.
    expect(snap((0.1 * 3 * 10) / 1, R11, 0, 1)).toEqual({ w: 3, h: 3 });
  });
  it('minimum units', () => {
    expect(minimumUnits(100, R169, 1)).toBe(12);
    expect(minimumUnits(20, R11, 1.5)).toBe(30);
    expect(minimumUnits(5, R916, 1)).toBe(1);
  });
});

describe('ratio drag', () => {
  it('16:9 at 1.5, 200 right and 50 down', () => {
    expect(ratioDrag(300, 300, 500, 350, R169, 1920, 1080, 1.5)).toEqual({ x: 300, y: 300, w: 192, h: 108 });
    expect(sizeText(192, 108, 1.5)).toBe('288 × 162');
  });
  it('towards the upper left the anchor is the bottom-right corner', () => {
    expect(ratioDrag(300, 300, 100, 250, R169, 1920, 1080, 1.5)).toEqual({ x: 108, y: 192, w: 192, h: 108 });
  });
  it('40 px from the right edge limits the width to whole units', () => {
    const r = ratioDrag(1880, 100, 1919, 400, R169, 1920, 1080, 1);
    expect(r.w).toBe(32); // 40/16 = 2.5 units -> 2 units
    expect(r.h).toBe(18);
    expect(r.x + r.w).toBeLessThanOrEqual(1920);
  });
  it('a tiny drag can give 0 × 0', () => {
    expect(ratioDrag(10, 10, 11, 10, R169, 100, 100, 1)).toMatchObject({ w: 0, h: 0 });
  });
});

describe('fits', () => {
  it('around centre: 400 × 100 element at 16:9', () => {
    const r = fitAroundCentre({ x: 100, y: 100, w: 400, h: 100 }, R169, 1920, 1080, 5, 1);
    expect(r.w / 16).toBe(r.h / 9);
    expect(r.h).toBeLessThanOrEqual(100);
    expect(r).toEqual({ x: 300 - 88, y: 150 - 49.5, w: 176, h: 99 });
  });
  it('around centre: the minimum wins over the bounds', () => {
    const r = fitAroundCentre({ x: 0, y: 0, w: 2, h: 2 }, R11, 1920, 1080, 5, 1);
    expect(r).toEqual({ x: -1.5, y: -1.5, w: 5, h: 5 });
  });
  it('from corner: 16:9 on 400 × 400 keeps the corner', () => {
    expect(fitFromCorner({ x: 50, y: 60, w: 400, h: 400 }, R169, 1920, 1080, 20, 1)).toEqual({ x: 50, y: 60, w: 400, h: 225 });
  });
  it('cover size: 30 × 30 with a 100 minimum at 16:9', () => {
    expect(coverSize({ w: 30, h: 30 }, R169, 100, 1)).toEqual({ w: 192, h: 108 });
  });
});

describe('handle resize', () => {
  const start = { x: 100, y: 100, w: 200, h: 200 };
  it('"e" on 1:1 keeps the left edge and the vertical centre', () => {
    const r = handleResize(start, 'e', { w: 300, h: 200 }, R11, 1920, 1080, 20, 1);
    expect(r).toEqual({ x: 100, y: 50, w: 300, h: 300 });
  });
  it('"nw" keeps the bottom-right corner', () => {
    const r = handleResize(start, 'nw', { w: 150, h: 260 }, R11, 1920, 1080, 20, 1);
    expect(r).toEqual({ x: 40, y: 40, w: 260, h: 260 });
  });
  it('is limited by the room and floored at the minimum', () => {
    expect(handleResize(start, 'w', { w: 900, h: 200 }, R11, 1920, 1080, 20, 1)).toMatchObject({ x: 0, w: 300 });
    expect(handleResize(start, 'se', { w: 1, h: 1 }, R11, 1920, 1080, 20, 1)).toEqual({ x: 100, y: 100, w: 20, h: 20 });
  });
});

describe('size text', () => {
  it.each([
    [100.4, 50.2, 1.25, '126 × 63'],
    [100, 50, 1, '100 × 50'],
    [10, 10, 2, '20 × 20'],
  ])('%d × %d at %d', (w, h, d, want) => expect(sizeText(w, h, d)).toBe(want));
});
