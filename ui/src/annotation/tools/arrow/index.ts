// The arrow tool: a shaft and a filled head at the second end.
import { segmentKind, type SegOf } from '../segment';
import { defineTool } from '../types';
import { ArrowIcon } from './Icon';

export type ArrowAnn = SegOf<'arrow'>;

const COS30 = Math.cos(Math.PI / 6);

/** The geometry of an arrow: whether a shaft is drawn, its end, and the head triangle. */
export function arrowGeometry(x1: number, y1: number, x2: number, y2: number, sw: number) {
  const L = Math.max(4 * sw, 12);
  const th = Math.atan2(y2 - y1, x2 - x1);
  const D = L * COS30;
  const sx = x2 - 0.9 * D * Math.cos(th);
  const sy = y2 - 0.9 * D * Math.sin(th);
  const len = Math.hypot(x2 - x1, y2 - y1);
  const shaft = Math.hypot(sx - x1, sy - y1) > 0.5 && len > D;
  const a1 = th - Math.PI / 6, a2 = th + Math.PI / 6;
  return {
    shaft,
    shaftEnd: [sx, sy] as [number, number],
    head: [
      [x2, y2],
      [x2 - L * Math.cos(a1), y2 - L * Math.sin(a1)],
      [x2 - L * Math.cos(a2), y2 - L * Math.sin(a2)],
    ] as [number, number][],
  };
}

export const ARROW = defineTool<ArrowAnn>({
  id: 'arrow',
  key: 'a',
  Icon: ArrowIcon,
  options: ['width'],
  begins: 'draw',
  ...segmentKind('arrow'),
  paint(ctx, a) {
    const g = arrowGeometry(a.x1, a.y1, a.x2, a.y2, a.sw);
    if (g.shaft) {
      ctx.beginPath();
      ctx.moveTo(a.x1, a.y1);
      ctx.lineTo(g.shaftEnd[0], g.shaftEnd[1]);
      ctx.stroke();
    }
    ctx.beginPath();
    ctx.moveTo(g.head[0][0], g.head[0][1]);
    ctx.lineTo(g.head[1][0], g.head[1][1]);
    ctx.lineTo(g.head[2][0], g.head[2][1]);
    ctx.closePath();
    ctx.fill();
  },
});
