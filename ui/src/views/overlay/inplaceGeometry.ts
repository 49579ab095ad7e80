// Pure geometry of the in-place bar: the region's handles and border band,
// region resize and move, and where the bar, the OCR dialog and the colour
// pop-over go.
import type { Rect } from '../../annotation/model';
import { handleResize, type RatioPreset } from './ratio';

export const REGION_MIN = 20;
export const BAND = 8;

export function regionHandles(r: Rect): { id: string; x: number; y: number }[] {
  const cx = r.x + r.w / 2, cy = r.y + r.h / 2, R = r.x + r.w, B = r.y + r.h;
  return [
    { id: 'nw', x: r.x, y: r.y }, { id: 'n', x: cx, y: r.y }, { id: 'ne', x: R, y: r.y },
    { id: 'w', x: r.x, y: cy }, { id: 'e', x: R, y: cy },
    { id: 'sw', x: r.x, y: B }, { id: 's', x: cx, y: B }, { id: 'se', x: R, y: B },
  ];
}

export function regionHandleAt(r: Rect, x: number, y: number): string | null {
  for (const h of regionHandles(r)) if (Math.abs(x - h.x) <= BAND && Math.abs(y - h.y) <= BAND) return h.id;
  return null;
}

export function inBorderBand(r: Rect, x: number, y: number): boolean {
  const inGrown = x >= r.x - BAND && x <= r.x + r.w + BAND && y >= r.y - BAND && y <= r.y + r.h + BAND;
  const inShrunk = x > r.x + BAND && x < r.x + r.w - BAND && y > r.y + BAND && y < r.y + r.h - BAND;
  return inGrown && !inShrunk;
}

export const insideRegion = (r: Rect, x: number, y: number): boolean => x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;

export function regionCursor(id: string): string {
  if (id === 'nw' || id === 'se') return 'nwse-resize';
  if (id === 'ne' || id === 'sw') return 'nesw-resize';
  if (id === 'n' || id === 's') return 'ns-resize';
  return 'ew-resize';
}

export function resizeRegion(start: Rect, id: string, dx: number, dy: number, ratio: RatioPreset | null, W: number, H: number, d = 1): Rect {
  let { x, y, w, h } = start;
  if (id.includes('n')) { y += dy; h -= dy; }
  if (id.includes('s')) h += dy;
  if (id.includes('w')) { x += dx; w -= dx; }
  if (id.includes('e')) w += dx;
  if (w < REGION_MIN) {
    if (id.includes('w')) x = start.x + start.w - REGION_MIN;
    w = REGION_MIN;
  }
  if (h < REGION_MIN) {
    if (id.includes('n')) y = start.y + start.h - REGION_MIN;
    h = REGION_MIN;
  }
  if (ratio) return handleResize(start, id, { w, h }, ratio, W, H, REGION_MIN, d);
  // Dragging the west or north edge past the window keeps the opposite edge put.
  if (id.includes('w') && x < 0) { w += x; x = 0; }
  if (id.includes('n') && y < 0) { h += y; y = 0; }
  x = Math.max(0, Math.min(W - REGION_MIN, x));
  y = Math.max(0, Math.min(H - REGION_MIN, y));
  w = Math.min(Math.max(w, REGION_MIN), W - x);
  h = Math.min(Math.max(h, REGION_MIN), H - y);
  return { x, y, w, h };
}

export function moveRegion(start: Rect, dx: number, dy: number, W: number, H: number): Rect {
  return {
    ...start,
    x: Math.max(0, Math.min(W - start.w, start.x + dx)),
    y: Math.max(0, Math.min(H - start.h, start.y + dy)),
  };
}

/** The bar's size before it has been measured: one row of tools above the options row. */
export const BAR_GUESS = { w: 760, h: 100 };

/**
 * The monitor a region lies on (page pixels): the one holding its centre, else the one it
 * overlaps most, else the whole window.
 */
export function regionMonitor(r: Rect, monitors: readonly Rect[], W: number, H: number): Rect {
  const cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  const inside = monitors.find((m) => cx >= m.x && cx < m.x + m.w && cy >= m.y && cy < m.y + m.h);
  if (inside) return inside;
  let best: Rect | null = null, area = 0;
  for (const m of monitors) {
    const a = Math.max(0, Math.min(r.x + r.w, m.x + m.w) - Math.max(r.x, m.x)) * Math.max(0, Math.min(r.y + r.h, m.y + m.h) - Math.max(r.y, m.y));
    if (a > area) { area = a; best = m; }
  }
  return best ?? { x: 0, y: 0, w: W, h: H };
}

/**
 * Where the bar goes, from its measured size: 8 px below the region, else 8 px above it,
 * else at the bottom of the monitor; its left at the region's left; always wholly on the
 * region's monitor with an 8 px margin. `maxWidth` is the widest the bar may be there: its
 * rows wrap beyond it.
 */
export function toolbarPos(r: Rect, bar: { w: number; h: number }, mon: Rect): { left: number; top: number; maxWidth: number } {
  const M = 8;
  const maxWidth = Math.max(0, mon.w - 2 * M);
  const w = Math.min(bar.w, maxWidth);
  const bottom = mon.y + mon.h - M;
  let top = r.y + r.h + M;
  if (top + bar.h > bottom) top = r.y - bar.h - M;
  if (top < mon.y + M) top = bottom - bar.h;
  top = Math.max(mon.y + M, top);
  const left = Math.max(mon.x + M, Math.min(r.x, mon.x + mon.w - M - w));
  return { left, top, maxWidth };
}

export function ocrDialogPos(r: Rect, dw: number, dh: number, W: number, H: number): { left: number; top: number } {
  const M = 12;
  let x = r.x + r.w + M;
  if (x + dw > W - M) x = r.x - dw - M >= M ? r.x - dw - M : r.x + r.w - dw - M;
  const y = r.y;
  return {
    left: Math.max(M, Math.min(x, Math.max(M, W - dw - M))),
    top: Math.max(M, Math.min(y, Math.max(M, H - dh - M))),
  };
}

export function popoverPos(disc: { left: number; top: number; bottom: number }, W: number, H: number): { left: number; top: number } {
  const PW = 244, PH = 372;
  let top = disc.bottom + 6;
  if (top + PH > H - 8) top = disc.top - PH - 6;
  top = Math.max(8, Math.min(top, H - PH - 8));
  const left = Math.max(8, Math.min(disc.left, W - PW - 8));
  return { left, top };
}
