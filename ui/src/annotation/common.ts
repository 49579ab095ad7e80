// What every annotation tool and the rest of the annotation code share: the fields every record
// starts with, plain geometry, the style values the bars offer and the drawing constraints.
// Nothing here knows one tool from another.

/** The fields every annotation record begins with, in the order they are stored. */
export interface Base<T extends string> {
  id: string;
  color: string;
  sw: number;
  t: T;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Handle {
  id: string;
  x: number;
  y: number;
}

/** Measures one line of text (never bold) in a given size and family. */
export interface TextMeasurer {
  width(text: string, size: number, font: string): number;
}

export const PALETTE: readonly string[] = ['#e74c3c', '#f1c40f', '#2ecc71', '#3498db', '#222222'];
export const FONTS: readonly string[] = ['Segoe UI', '맑은 고딕', 'Consolas', 'Arial', 'Comic Sans MS'];
export const WIDTHS: readonly number[] = [1, 2, 3, 5, 8, 12];
export const DEFAULT_COLOR = '#e74c3c';
export const DEFAULT_FONT = 'Segoe UI';
export const DEFAULT_WIDTH = 3;
/** Hit-test tolerance in logical pixels. */
export const HIT_T = 8;

export function newId(): string {
  return Math.random().toString(36).slice(2);
}

export function normRect(x: number, y: number, w: number, h: number): Rect {
  return { x: Math.min(x, x + w), y: Math.min(y, y + h), w: Math.abs(w), h: Math.abs(h) };
}

export const textLines = (text: string): string[] => text.split('\n');

/** The eight handles of a box: corners and edge middles. */
export function boxHandles(b: Rect): Handle[] {
  const cx = b.x + b.w / 2, cy = b.y + b.h / 2, r = b.x + b.w, btm = b.y + b.h;
  return [
    { id: 'nw', x: b.x, y: b.y }, { id: 'n', x: cx, y: b.y }, { id: 'ne', x: r, y: b.y },
    { id: 'w', x: b.x, y: cy }, { id: 'e', x: r, y: cy },
    { id: 'sw', x: b.x, y: btm }, { id: 's', x: cx, y: btm }, { id: 'se', x: r, y: btm },
  ];
}

/** The four corner handles of a box. */
export function cornerHandles(b: Rect): Handle[] {
  return [
    { id: 'nw', x: b.x, y: b.y }, { id: 'ne', x: b.x + b.w, y: b.y },
    { id: 'sw', x: b.x, y: b.y + b.h }, { id: 'se', x: b.x + b.w, y: b.y + b.h },
  ];
}

/** Edge rule on a box: each letter of the handle id moves its own edge. */
export function edgeResize(r: Rect, id: string, dx: number, dy: number): Rect {
  let { x, y, w, h } = r;
  if (id.includes('w')) { x += dx; w -= dx; }
  if (id.includes('e')) { w += dx; }
  if (id.includes('n')) { y += dy; h -= dy; }
  if (id.includes('s')) { h += dy; }
  return { x, y, w, h };
}

const sgn = (v: number): number => (v < 0 ? -1 : 1);

/** Shift-drag of a box: both sides become the longer one, each keeping its sign. */
export function squareConstraint(dw: number, dh: number): { w: number; h: number } {
  const s = Math.max(Math.abs(dw), Math.abs(dh));
  return { w: sgn(dw) * s, h: sgn(dh) * s };
}

/** Shift-drag of a segment: the end is projected onto the nearest multiple of 45°. */
export function snap45(sx: number, sy: number, px: number, py: number): { x: number; y: number } {
  const vx = px - sx, vy = py - sy;
  if (Math.hypot(vx, vy) < 1) return { x: px, y: py };
  const step = Math.PI / 4;
  const ang = Math.round(Math.atan2(vy, vx) / step) * step;
  const ux = Math.cos(ang), uy = Math.sin(ang);
  const proj = vx * ux + vy * uy;
  return { x: sx + ux * proj, y: sy + uy * proj };
}

export const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
