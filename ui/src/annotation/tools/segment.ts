// What the segment tools (arrow, line) share: two end points, the second dragged (Shift snaps
// it to 45°), each end a handle, hit near the segment, selected by a halo along it.
import { HIT_T, normRect, snap45, type Base } from '../common';
import type { Ctx2D } from '../canvas';
import type { ToolModule } from './types';

export type SegOf<T extends string> = Base<T> & { x1: number; y1: number; x2: number; y2: number };

export function makeSegment<T extends string>(id: string, color: string, sw: number, t: T, x1: number, y1: number, x2: number, y2: number): SegOf<T> {
  return { id, color, sw, t, x1, y1, x2, y2 } as SegOf<T>;
}

function segDistance(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1, dy = y2 - y1;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(px - x1, py - y1);
  const t = Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len2));
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

const widthOf = (a: Base<string>): number => (typeof a.sw === 'number' ? a.sw : 2);

export function segmentKind<T extends string>(t: T): Omit<ToolModule<SegOf<T>>, 'id' | 'key' | 'Icon' | 'options' | 'begins' | 'paint' | 'cursor' | 'styleOf' | 'restyle'> {
  return {
    create: (x, y, st, newId) => makeSegment(newId(), st.color, st.sw, t, x, y, x, y),
    drag(a, _sx, _sy, x, y, shift) {
      const e = shift ? snap45(a.x1, a.y1, x, y) : { x, y };
      return { ...a, x2: e.x, y2: e.y };
    },
    tooSmall: (a) => Math.abs(a.x2 - a.x1) < 4 && Math.abs(a.y2 - a.y1) < 4,
    normalize: (a) => a,
    bounds: (a) => normRect(a.x1, a.y1, a.x2 - a.x1, a.y2 - a.y1),
    hitInside: (a, px, py) => segDistance(px, py, a.x1, a.y1, a.x2, a.y2) <= HIT_T + widthOf(a) / 2,
    handles: (a) => [{ id: 'p1', x: a.x1, y: a.y1 }, { id: 'p2', x: a.x2, y: a.y2 }],
    resize(a, id, dx, dy) {
      if (id === 'p1') return { ...a, x1: a.x1 + dx, y1: a.y1 + dy };
      if (id === 'p2') return { ...a, x2: a.x2 + dx, y2: a.y2 + dy };
      return a;
    },
    move: (a, dx, dy) => ({ ...a, x1: a.x1 + dx, y1: a.y1 + dy, x2: a.x2 + dx, y2: a.y2 + dy }),
    validate(_r, id, color, sw, nums) {
      const v = nums('x1', 'y1', 'x2', 'y2');
      return v ? makeSegment(id, color, sw, t, v[0], v[1], v[2], v[3]) : null;
    },
    outline(ctx: Ctx2D, a, color) {
      ctx.globalAlpha = 0.45;
      ctx.strokeStyle = color;
      ctx.lineWidth = widthOf(a) + 6;
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.moveTo(a.x1, a.y1);
      ctx.lineTo(a.x2, a.y2);
      ctx.stroke();
    },
  };
}
