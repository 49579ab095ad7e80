import { describe, expect, it } from 'vitest';
import { anchorScroll, fitZoom, wheelZoom, zoomIn, zoomOut, zoomPercent } from './zoom';

describe('zoom', () => {
  it('3000 × 2000 at scale 1.5 in a 1000 × 700 area fits at about 0.483', () => {
    const z = fitZoom(1000, 700, 3000 / 1.5, 2000 / 1.5);
    expect(z).toBeCloseTo(Math.min(966 / 2000, 666 / 1333.3333), 6);
    expect(z).toBeCloseTo(0.483, 3);
  });
  it('fit never enlarges and never goes below 0.1; degenerate sizes give 1', () => {
    expect(fitZoom(2000, 2000, 100, 100)).toBe(1);
    expect(fitZoom(100, 100, 100000, 100000)).toBe(0.1);
    expect(fitZoom(30, 500, 100, 100)).toBe(1);
    expect(fitZoom(500, 500, 0, 100)).toBe(1);
  });
  it.each([
    [0.483, 0.5], [0.5, 0.75], [0.999, 1.25], [1.0005, 1.25], [3.5, 4], [4, 4],
  ])('zoom in from %d -> %d', (z, want) => expect(zoomIn(z)).toBe(want));
  it.each([
    [0.1, 0.1], [0.483, 0.25], [1, 0.75], [1.0005, 0.75], [4, 3], [0.15, 0.1],
  ])('zoom out from %d -> %d', (z, want) => expect(zoomOut(z)).toBe(want));
  it('Ctrl+wheel is exponential and clamped', () => {
    expect(wheelZoom(1, -100)).toBeCloseTo(Math.exp(0.15), 9);
    expect(wheelZoom(1, 100)).toBeCloseTo(Math.exp(-0.15), 9);
    expect(wheelZoom(3.9, -1000)).toBe(4);
    expect(wheelZoom(0.11, 1000)).toBe(0.1);
  });
  it('keeps the point under the pointer', () => {
    // Canvas at 16 px in the content; logical point 100 at zoom 2 sits at 216; pointer at 50 in the view.
    expect(anchorScroll(16, 16, 100, 40, 2, 50, 30)).toEqual({ left: 166, top: 66 });
  });
  it('percent', () => {
    expect(zoomPercent(0.4833)).toBe('48%');
    expect(zoomPercent(1.25)).toBe('125%');
  });
});
