// Annotation records and their pure geometry: bounds, hit tests, handles, resize, move,
// normalisation and the serialised form. What differs by tool is its module's (tools/); this
// is what the editing core, the painters and the views call. Everything here returns new
// records and never changes its input.
import { finite, HIT_T, newId, WIDTHS, type Handle, type TextMeasurer, type Rect } from './common';
import { makeFillBox, type FillBox } from './tools/box';
import { makeSegment, type SegOf } from './tools/segment';
import { makeStrokeOf, type StrokeOf } from './tools/stroke';
import { isTool, toolModule, toolOf, type Annotation } from './tools';

export * from './common';
export { TOOLS, type Annotation, type Tool } from './tools';
export { BLUR_LABEL, BLUR_LEVELS, DEFAULT_BLUR, makeBlur, type BlurAnn, type BlurLevel } from './tools/blur';
export { makeText, textSizeFor, type TextAnn } from './tools/text';
export { makeNumber, stampRadiusFor, type NumberAnn } from './tools/number';

export type BoxAnn = FillBox<'rect' | 'circle'>;
export type SegAnn = SegOf<'arrow' | 'line'>;
export type StrokeAnn = StrokeOf<'pen' | 'highlight'>;

// Constructors create the fields in the serialised order.
export const makeBox = (id: string, color: string, sw: number, t: 'rect' | 'circle', x: number, y: number, w: number, h: number, fill: boolean): BoxAnn =>
  makeFillBox(id, color, sw, t, x, y, w, h, fill);
export const makeSeg = (id: string, color: string, sw: number, t: 'arrow' | 'line', x1: number, y1: number, x2: number, y2: number): SegAnn =>
  makeSegment(id, color, sw, t, x1, y1, x2, y2);
export const makeStroke = (id: string, color: string, sw: number, t: 'pen' | 'highlight', pts: [number, number][]): StrokeAnn =>
  makeStrokeOf(id, color, sw, t, pts);

export function bounds(a: Annotation, m: TextMeasurer): Rect {
  return toolOf(a).bounds(a, m);
}

export function hit(a: Annotation, px: number, py: number, m: TextMeasurer): boolean {
  const T = HIT_T;
  const b = bounds(a, m);
  if (px < b.x - T || px > b.x + b.w + T || py < b.y - T || py > b.y + b.h + T) return false;
  return toolOf(a).hitInside(a, px, py, b);
}

/** The last annotation of the list that the point hits, or null. */
export function topHit(list: readonly Annotation[], px: number, py: number, m: TextMeasurer): Annotation | null {
  for (let i = list.length - 1; i >= 0; i--) if (hit(list[i], px, py, m)) return list[i];
  return null;
}

export function handles(a: Annotation, m: TextMeasurer): Handle[] {
  return toolOf(a).handles(a, m);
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

/** Resize by handle; dx/dy are measured from the press and applied to the annotation as pressed. */
export function resize(a: Annotation, id: string, dx: number, dy: number): Annotation {
  return toolOf(a).resize(a, id, dx, dy);
}

export function move(a: Annotation, dx: number, dy: number): Annotation {
  return toolOf(a).move(a, dx, dy);
}

export function normalize(a: Annotation): Annotation {
  return toolOf(a).normalize(a);
}

export function serializeList(list: readonly Annotation[]): string {
  return JSON.stringify(list);
}

// ---- validated reading of a serialised list ----

const COLOR_RE = /^#[0-9a-fA-F]{6}$/;

function widthOf(v: unknown): number | null {
  if (!finite(v)) return null;
  if (WIDTHS.includes(v)) return v;
  return Math.max(WIDTHS[0], Math.min(WIDTHS[WIDTHS.length - 1], v));
}

/** One entry rebuilt in field order with only known fields, or null when invalid. */
export function validateAnnotation(raw: unknown, ids: Set<string>): Annotation | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const t = r.t;
  if (!isTool(t)) return null;
  if (typeof r.color !== 'string' || !COLOR_RE.test(r.color)) return null;
  const sw = widthOf(r.sw);
  if (sw === null) return null;
  let id = typeof r.id === 'string' && r.id.length > 0 && r.id.length <= 64 ? r.id : newId();
  while (ids.has(id)) id = newId();
  const nums = (...keys: string[]): number[] | null => {
    const out: number[] = [];
    for (const k of keys) {
      if (!finite(r[k])) return null;
      out.push(r[k] as number);
    }
    return out;
  };
  const a = toolModule(t).validate(r, id, r.color, sw, nums);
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
