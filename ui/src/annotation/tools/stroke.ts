// What the freehand tools (pen, highlighter) share: a list of points the drag adds to, drawn as
// one round-joined path; no handles.
import { finite, type Base } from '../common';
import type { Ctx2D } from '../canvas';
import type { ToolModule } from './types';

export type StrokeOf<T extends string> = Base<T> & { pts: [number, number][] };

/** More points than a stored stroke may have. */
const MAX_POINTS = 100_000;

export function makeStrokeOf<T extends string>(id: string, color: string, sw: number, t: T, pts: [number, number][]): StrokeOf<T> {
  return { id, color, sw, t, pts } as StrokeOf<T>;
}

/** A freehand tool painted with the given opacity (1: the pen's own). */
export function strokeKind<T extends string>(t: T, alpha: number): Omit<ToolModule<StrokeOf<T>>, 'id' | 'key' | 'Icon' | 'options' | 'begins' | 'cursor' | 'hitInside' | 'styleOf' | 'restyle'> {
  return {
    create: (x, y, st, newId) => makeStrokeOf(newId(), st.color, st.sw, t, [[x, y]]),
    drag: (a, _sx, _sy, x, y) => ({ ...a, pts: [...a.pts, [x, y]] }),
    tooSmall: (a) => a.pts.length < 3,
    normalize: (a) => a,
    bounds(a) {
      if (a.pts.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
      let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
      for (const [px, py] of a.pts) {
        x0 = Math.min(x0, px); y0 = Math.min(y0, py);
        x1 = Math.max(x1, px); y1 = Math.max(y1, py);
      }
      return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    },
    handles: () => [],
    resize: (a) => a,
    move: (a, dx, dy) => ({ ...a, pts: a.pts.map(([x, y]) => [x + dx, y + dy] as [number, number]) }),
    validate(r, id, color, sw) {
      if (!Array.isArray(r.pts) || r.pts.length > MAX_POINTS) return null;
      const pts: [number, number][] = [];
      for (const p of r.pts) {
        if (!Array.isArray(p) || p.length !== 2 || !finite(p[0]) || !finite(p[1])) return null;
        pts.push([p[0], p[1]]);
      }
      return makeStrokeOf(id, color, sw, t, pts);
    },
    paint(ctx: Ctx2D, a) {
      if (a.pts.length < 2) return;
      if (alpha !== 1) ctx.globalAlpha = alpha;
      ctx.lineJoin = 'round';
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.moveTo(a.pts[0][0], a.pts[0][1]);
      for (let i = 1; i < a.pts.length; i++) ctx.lineTo(a.pts[i][0], a.pts[i][1]);
      ctx.stroke();
    },
  };
}
