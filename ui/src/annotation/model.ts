// Annotation records and their pure geometry: bounds, hit tests, handles,
// resize, move, normalisation, drawing constraints and the serialised form.
// Everything here returns new records and never changes its input.

export type Tool =
  | 'rect'
  | 'circle'
  | 'arrow'
  | 'line'
  | 'pen'
  | 'text'
  | 'number'
  | 'blur'
  | 'highlight';

export type BlurLevel = 8 | 16 | 32;

interface Base<T extends Tool> {
  id: string;
  color: string;
  sw: number;
  t: T;
}

export type BoxAnn = Base<'rect' | 'circle'> & { x: number; y: number; w: number; h: number; fill: boolean };
export type BlurAnn = Base<'blur'> & { x: number; y: number; w: number; h: number; intensity: BlurLevel };
export type SegAnn = Base<'arrow' | 'line'> & { x1: number; y1: number; x2: number; y2: number };
export type StrokeAnn = Base<'pen' | 'highlight'> & { pts: [number, number][] };
export type TextAnn = Base<'text'> & { x: number; y: number; text: string; size: number; font?: string };
export type NumberAnn = Base<'number'> & { x: number; y: number; n: number; r: number };

export type Annotation = BoxAnn | BlurAnn | SegAnn | StrokeAnn | TextAnn | NumberAnn;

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

export const TOOLS: readonly Tool[] = ['rect', 'circle', 'arrow', 'line', 'pen', 'text', 'number', 'blur', 'highlight'];
export const PALETTE: readonly string[] = ['#e74c3c', '#f1c40f', '#2ecc71', '#3498db', '#222222'];
export const FONTS: readonly string[] = ['Segoe UI', '맑은 고딕', 'Consolas', 'Arial', 'Comic Sans MS'];
export const WIDTHS: readonly number[] = [1, 2, 3, 5, 8, 12];
export const BLUR_LEVELS: readonly BlurLevel[] = [8, 16, 32];
/** Text keys of the blur levels' names. */
export const BLUR_LABEL = { 8: 'editor.blurWeak', 16: 'editor.blurMid', 32: 'editor.blurStrong' } as const satisfies Record<BlurLevel, string>;
export const DEFAULT_COLOR = '#e74c3c';
export const DEFAULT_FONT = 'Segoe UI';
export const DEFAULT_WIDTH = 3;
export const DEFAULT_BLUR: BlurLevel = 16;
/** Hit-test tolerance in logical pixels. */
export const HIT_T = 8;

export const textSizeFor = (sw: number): number => 16 + 2 * sw;
export const stampRadiusFor = (sw: number): number => 3 * sw + 9;

export function newId(): string {
  return Math.random().toString(36).slice(2);
}

export const isBoxType = (t: Tool): t is 'rect' | 'circle' | 'blur' => t === 'rect' || t === 'circle' || t === 'blur';
export const isSegType = (t: Tool): t is 'arrow' | 'line' => t === 'arrow' || t === 'line';
export const isStrokeType = (t: Tool): t is 'pen' | 'highlight' => t === 'pen' || t === 'highlight';

// Constructors create the fields in the serialised order.
export function makeBox(id: string, color: string, sw: number, t: 'rect' | 'circle', x: number, y: number, w: number, h: number, fill: boolean): BoxAnn {
  return { id, color, sw, t, x, y, w, h, fill };
}
export function makeBlur(id: string, color: string, sw: number, x: number, y: number, w: number, h: number, intensity: BlurLevel): BlurAnn {
  return { id, color, sw, t: 'blur', x, y, w, h, intensity };
}
export function makeSeg(id: string, color: string, sw: number, t: 'arrow' | 'line', x1: number, y1: number, x2: number, y2: number): SegAnn {
  return { id, color, sw, t, x1, y1, x2, y2 };
}
export function makeStroke(id: string, color: string, sw: number, t: 'pen' | 'highlight', pts: [number, number][]): StrokeAnn {
  return { id, color, sw, t, pts };
}
export function makeText(id: string, color: string, sw: number, x: number, y: number, text: string, size: number, font?: string): TextAnn {
  const a: TextAnn = { id, color, sw, t: 'text', x, y, text, size };
  if (font !== undefined) a.font = font;
  return a;
}
export function makeNumber(id: string, color: string, sw: number, x: number, y: number, n: number, r: number): NumberAnn {
  return { id, color, sw, t: 'number', x, y, n, r };
}

export function normRect(x: number, y: number, w: number, h: number): Rect {
  return { x: Math.min(x, x + w), y: Math.min(y, y + h), w: Math.abs(w), h: Math.abs(h) };
}

export const textLines = (text: string): string[] => text.split('\n');

export function bounds(a: Annotation, m: TextMeasurer): Rect {
  switch (a.t) {
    case 'rect':
    case 'circle':
    case 'blur':
      return normRect(a.x, a.y, a.w, a.h);
    case 'arrow':
    case 'line':
      return normRect(a.x1, a.y1, a.x2 - a.x1, a.y2 - a.y1);
    case 'pen':
    case 'highlight': {
      if (a.pts.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const [px, py] of a.pts) {
        x0 = Math.min(x0, px); y0 = Math.min(y0, py);
        x1 = Math.max(x1, px); y1 = Math.max(y1, py);
      }
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    }
    case 'text': {
      const lines = textLines(a.text);
      let widest = 0;
      for (const l of lines) widest = Math.max(widest, m.width(l, a.size, a.font ?? DEFAULT_FONT));
      return { x: a.x, y: a.y - a.size / 2, w: Math.max(0.6 * a.size, widest), h: a.size * lines.length };
    }
    case 'number':
      return { x: a.x - a.r, y: a.y - a.r, w: 2 * a.r, h: 2 * a.r };
  }
}

function segDistance(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1, dy = y2 - y1;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(px - x1, py - y1);
  const t = Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len2));
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

export function hit(a: Annotation, px: number, py: number, m: TextMeasurer): boolean {
  const T = HIT_T;
  const b = bounds(a, m);
  if (px < b.x - T || px > b.x + b.w + T || py < b.y - T || py > b.y + b.h + T) return false;
  if (a.t === 'rect' && !a.fill) {
    const inside = px > b.x + T && px < b.x + b.w - T && py > b.y + T && py < b.y + b.h - T;
    return !inside;
  }
  if (a.t === 'circle' && !a.fill) {
    const hw = b.w / 2, hh = b.h / 2;
    if (hw < T || hh < T) return true;
    const cx = b.x + hw, cy = b.y + hh;
    const e = ((px - cx) / hw) ** 2 + ((py - cy) / hh) ** 2;
    const inner = Math.max(0, 1 - T / Math.min(hw, hh));
    return e >= inner * inner;
  }
  if (a.t === 'arrow' || a.t === 'line') {
    const sw = typeof a.sw === 'number' ? a.sw : 2;
    return segDistance(px, py, a.x1, a.y1, a.x2, a.y2) <= T + sw / 2;
  }
  return true;
}

/** The last annotation of the list that the point hits, or null. */
export function topHit(list: readonly Annotation[], px: number, py: number, m: TextMeasurer): Annotation | null {
  for (let i = list.length - 1; i >= 0; i--) if (hit(list[i], px, py, m)) return list[i];
  return null;
}

export function handles(a: Annotation, m: TextMeasurer): Handle[] {
  switch (a.t) {
    case 'rect':
    case 'circle':
    case 'blur': {
      const b = bounds(a, m);
      const cx = b.x + b.w / 2, cy = b.y + b.h / 2, r = b.x + b.w, btm = b.y + b.h;
      return [
        { id: 'nw', x: b.x, y: b.y }, { id: 'n', x: cx, y: b.y }, { id: 'ne', x: r, y: b.y },
        { id: 'w', x: b.x, y: cy }, { id: 'e', x: r, y: cy },
        { id: 'sw', x: b.x, y: btm }, { id: 's', x: cx, y: btm }, { id: 'se', x: r, y: btm },
      ];
    }
    case 'arrow':
    case 'line':
      return [{ id: 'p1', x: a.x1, y: a.y1 }, { id: 'p2', x: a.x2, y: a.y2 }];
    case 'text':
    case 'number': {
      const b = bounds(a, m);
      return [
        { id: 'nw', x: b.x, y: b.y }, { id: 'ne', x: b.x + b.w, y: b.y },
        { id: 'sw', x: b.x, y: b.y + b.h }, { id: 'se', x: b.x + b.w, y: b.y + b.h },
      ];
    }
    case 'pen':
    case 'highlight':
      return [];
  }
}

export function handleCursor(id: string): string {
  switch (id) {
    case 'p1': case 'p2': case 'nw': case 'se': return 'nwse-resize';
    case 'ne': case 'sw': return 'nesw-resize';
    case 'n': case 's': return 'ns-resize';
    case 'e': case 'w': return 'ew-resize';
    default: return 'crosshair';
  }
}

/** The handle of `a` within `tol` (across and down) of the point, if any. */
export function handleAt(a: Annotation, px: number, py: number, tol: number, m: TextMeasurer): Handle | null {
  for (const h of handles(a, m)) if (Math.abs(px - h.x) <= tol && Math.abs(py - h.y) <= tol) return h;
  return null;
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

/**
 * Resize by handle; dx/dy are measured from the press and applied to the
 * annotation as pressed. Boxes start from their normalised box so that a
 * handle always moves the edge it is drawn on; the result may still have a
 * negative size when dragged past the opposite edge.
 */
export function resize(a: Annotation, id: string, dx: number, dy: number): Annotation {
  switch (a.t) {
    case 'rect':
    case 'circle':
    case 'blur': {
      const n = edgeResize(normRect(a.x, a.y, a.w, a.h), id, dx, dy);
      return { ...a, x: n.x, y: n.y, w: n.w, h: n.h };
    }
    case 'number': {
      const n = edgeResize({ x: a.x - a.r, y: a.y - a.r, w: 2 * a.r, h: 2 * a.r }, id, dx, dy);
      const r = Math.max(6, Math.min(Math.abs(n.w), Math.abs(n.h)) / 2);
      return { ...a, x: n.x + n.w / 2, y: n.y + n.h / 2, r };
    }
    case 'arrow':
    case 'line':
      if (id === 'p1') return { ...a, x1: a.x1 + dx, y1: a.y1 + dy };
      if (id === 'p2') return { ...a, x2: a.x2 + dx, y2: a.y2 + dy };
      return a;
    case 'text': {
      let size = a.size;
      if (id === 'se' || id === 'sw') size += dy;
      else if (id === 'ne' || id === 'nw') size -= dy;
      else return a;
      return { ...a, size: Math.max(8, Math.min(96, size)) };
    }
    case 'pen':
    case 'highlight':
      return a;
  }
}

export function move(a: Annotation, dx: number, dy: number): Annotation {
  switch (a.t) {
    case 'rect':
    case 'circle':
    case 'blur':
    case 'text':
    case 'number':
      return { ...a, x: a.x + dx, y: a.y + dy };
    case 'arrow':
    case 'line':
      return { ...a, x1: a.x1 + dx, y1: a.y1 + dy, x2: a.x2 + dx, y2: a.y2 + dy };
    case 'pen':
    case 'highlight':
      return { ...a, pts: a.pts.map(([x, y]) => [x + dx, y + dy] as [number, number]) };
  }
}

export function normalize(a: Annotation): Annotation {
  if (a.t === 'rect' || a.t === 'circle' || a.t === 'blur') {
    const n = normRect(a.x, a.y, a.w, a.h);
    return { ...a, x: n.x, y: n.y, w: n.w, h: n.h };
  }
  return a;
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

export function serializeList(list: readonly Annotation[]): string {
  return JSON.stringify(list);
}

// ---- validated reading of a serialised list ----

const MAX_POINTS = 100_000;
const COLOR_RE = /^#[0-9a-fA-F]{6}$/;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function widthOf(v: unknown): number | null {
  if (!finite(v)) return null;
  if (WIDTHS.includes(v)) return v;
  return Math.max(WIDTHS[0], Math.min(WIDTHS[WIDTHS.length - 1], v));
}

function blurOf(v: unknown): BlurLevel | null {
  if (!finite(v)) return null;
  let best: BlurLevel = BLUR_LEVELS[0];
  for (const l of BLUR_LEVELS) if (Math.abs(l - v) < Math.abs(best - v)) best = l;
  return best;
}

/** One entry rebuilt in field order with only known fields, or null when invalid. */
export function validateAnnotation(raw: unknown, ids: Set<string>): Annotation | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const t = r.t;
  if (typeof t !== 'string' || !(TOOLS as readonly string[]).includes(t)) return null;
  if (typeof r.color !== 'string' || !COLOR_RE.test(r.color)) return null;
  const sw = widthOf(r.sw);
  if (sw === null) return null;
  let id = typeof r.id === 'string' && r.id.length > 0 && r.id.length <= 64 ? r.id : newId();
  while (ids.has(id)) id = newId();
  const color = r.color;
  const nums = (...keys: string[]): number[] | null => {
    const out: number[] = [];
    for (const k of keys) {
      if (!finite(r[k])) return null;
      out.push(r[k] as number);
    }
    return out;
  };
  let a: Annotation | null = null;
  switch (t as Tool) {
    case 'rect':
    case 'circle': {
      const v = nums('x', 'y', 'w', 'h');
      if (!v) return null;
      if (r.fill !== undefined && typeof r.fill !== 'boolean') return null;
      a = makeBox(id, color, sw, t as 'rect' | 'circle', v[0], v[1], v[2], v[3], r.fill === true);
      break;
    }
    case 'blur': {
      const v = nums('x', 'y', 'w', 'h');
      const level = blurOf(r.intensity);
      if (!v || level === null) return null;
      a = makeBlur(id, color, sw, v[0], v[1], v[2], v[3], level);
      break;
    }
    case 'arrow':
    case 'line': {
      const v = nums('x1', 'y1', 'x2', 'y2');
      if (!v) return null;
      a = makeSeg(id, color, sw, t as 'arrow' | 'line', v[0], v[1], v[2], v[3]);
      break;
    }
    case 'pen':
    case 'highlight': {
      if (!Array.isArray(r.pts) || r.pts.length > MAX_POINTS) return null;
      const pts: [number, number][] = [];
      for (const p of r.pts) {
        if (!Array.isArray(p) || p.length !== 2 || !finite(p[0]) || !finite(p[1])) return null;
        pts.push([p[0], p[1]]);
      }
      a = makeStroke(id, color, sw, t as 'pen' | 'highlight', pts);
      break;
    }
    case 'text': {
      const v = nums('x', 'y', 'size');
      if (!v || typeof r.text !== 'string') return null;
      if (r.font !== undefined && typeof r.font !== 'string') return null;
      a = makeText(id, color, sw, v[0], v[1], r.text, Math.max(8, Math.min(96, v[2])), r.font as string | undefined);
      break;
    }
    case 'number': {
      const v = nums('x', 'y', 'n', 'r');
      if (!v || v[3] <= 0) return null;
      a = makeNumber(id, color, sw, v[0], v[1], v[2], v[3]);
      break;
    }
  }
  if (a) ids.add(a.id);
  return a;
}

export interface ParseResult {
  list: Annotation[];
  /** Set when the text as a whole was unusable (not JSON or not an array). */
  failed: boolean;
  dropped: number;
}

/**
 * Reads a serialised list entry by entry: invalid entries are dropped, a
 * text that is not a JSON array yields an empty list with `failed` set.
 */
export function parseInitialAnns(text: unknown): ParseResult {
  if (typeof text !== 'string' || text.length === 0) return { list: [], failed: text !== null && text !== undefined, dropped: 0 };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { list: [], failed: true, dropped: 0 };
  }
  if (!Array.isArray(v)) return { list: [], failed: true, dropped: 0 };
  const ids = new Set<string>();
  const list: Annotation[] = [];
  let dropped = 0;
  for (const e of v) {
    const a = validateAnnotation(e, ids);
    if (a) list.push(a);
    else dropped++;
  }
  return { list, failed: false, dropped };
}
