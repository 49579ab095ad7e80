// What the box tools (rectangle, ellipse, blur) share: a record spanned by a corner and a size
// that may be negative while drawn, dragged from the press, kept normalised.
import { boxHandles, edgeResize, normRect, squareConstraint, type Base, type Rect } from '../common';
import type { Style, StyleKey } from '../toolOptions';
import { restyleWidth, type ToolModule } from './types';

export type BoxOf<T extends string> = Base<T> & { x: number; y: number; w: number; h: number };
/** A box drawn as an outline or filled. */
export type FillBox<T extends string> = BoxOf<T> & { fill: boolean };

// Constructors create the fields in the stored order.
export function makeFillBox<T extends string>(id: string, color: string, sw: number, t: T, x: number, y: number, w: number, h: number, fill: boolean): FillBox<T> {
  return { id, color, sw, t, x, y, w, h, fill } as FillBox<T>;
}

const boxOf = (a: BoxOf<string>): Rect => normRect(a.x, a.y, a.w, a.h);

/** Geometry of a box record. */
export function boxKind<A extends BoxOf<string>>(): Pick<ToolModule<A>, 'drag' | 'tooSmall' | 'normalize' | 'bounds' | 'handles' | 'resize' | 'move'> {
  return {
    drag(a, sx, sy, x, y, shift) {
      let w = x - sx, h = y - sy;
      if (shift) ({ w, h } = squareConstraint(w, h));
      return { ...a, w, h };
    },
    tooSmall: (a) => Math.abs(a.w) < 4 && Math.abs(a.h) < 4,
    normalize(a) {
      const n = boxOf(a);
      return { ...a, x: n.x, y: n.y, w: n.w, h: n.h };
    },
    bounds: boxOf,
    handles: (a) => boxHandles(boxOf(a)),
    // From the normalised box, so that a handle always moves the edge it is drawn on; the result
    // may still have a negative size when dragged past the opposite edge.
    resize(a, id, dx, dy) {
      const n = edgeResize(boxOf(a), id, dx, dy);
      return { ...a, x: n.x, y: n.y, w: n.w, h: n.h };
    },
    move: (a, dx, dy) => ({ ...a, x: a.x + dx, y: a.y + dy }),
  };
}

/** Style of a box with an outline or fill: picking one takes its fill, the fill choice sets it. */
export function fillStyle<A extends FillBox<string>>(): Pick<ToolModule<A>, 'styleOf' | 'restyle'> {
  return {
    styleOf: (a, style) => ({ ...style, fill: a.fill }),
    restyle: (a: A, key: Exclude<StyleKey, 'color'>, style: Style) => (key === 'fill' ? { ...a, fill: style.fill } : restyleWidth(a, key, style)),
  };
}

/** Reads a stored outline-or-fill box; `fill` is optional and false when absent. */
export function readFillBox<T extends string>(t: T) {
  return (r: Record<string, unknown>, id: string, color: string, sw: number, nums: (...k: string[]) => number[] | null): FillBox<T> | null => {
    const v = nums('x', 'y', 'w', 'h');
    if (!v) return null;
    if (r.fill !== undefined && typeof r.fill !== 'boolean') return null;
    return makeFillBox(id, color, sw, t, v[0], v[1], v[2], v[3], r.fill === true);
  };
}
