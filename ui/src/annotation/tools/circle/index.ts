// The ellipse tool: an outline or filled ellipse in its box; an outline is hit near its ring only.
import { HIT_T } from '../../common';
import { boxKind, fillStyle, makeFillBox, readFillBox, type FillBox } from '../box';
import { defineTool } from '../types';
import { CircleIcon } from './Icon';

export type CircleAnn = FillBox<'circle'>;

export const CIRCLE = defineTool<CircleAnn>({
  id: 'circle',
  key: 'o',
  Icon: CircleIcon,
  options: ['width', 'fill'],
  begins: 'draw',
  create: (x, y, st, newId) => makeFillBox(newId(), st.color, st.sw, 'circle', x, y, 0, 0, st.fill),
  ...boxKind<CircleAnn>(),
  hitInside(a, px, py, b) {
    if (a.fill) return true;
    const T = HIT_T;
    const hw = b.w / 2, hh = b.h / 2;
    if (hw < T || hh < T) return true;
    const cx = b.x + hw, cy = b.y + hh;
    const e = ((px - cx) / hw) ** 2 + ((py - cy) / hh) ** 2;
    const inner = Math.max(0, 1 - T / Math.min(hw, hh));
    return e >= inner * inner;
  },
  ...fillStyle<CircleAnn>(),
  validate: readFillBox('circle'),
  paint(ctx, a) {
    ctx.beginPath();
    ctx.ellipse(a.x + a.w / 2, a.y + a.h / 2, Math.abs(a.w) / 2, Math.abs(a.h) / 2, 0, 0, Math.PI * 2);
    if (a.fill) ctx.fill();
    ctx.stroke();
  },
});
