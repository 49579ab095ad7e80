// The rectangle tool: an outline or filled box; an outline is hit near its edges only.
import { HIT_T } from '../../common';
import { boxKind, fillStyle, makeFillBox, readFillBox, type FillBox } from '../box';
import { defineTool } from '../types';
import { RectIcon } from './Icon';

export type RectAnn = FillBox<'rect'>;

export const RECT = defineTool<RectAnn>({
  id: 'rect',
  key: 'r',
  Icon: RectIcon,
  options: ['width', 'fill'],
  begins: 'draw',
  create: (x, y, st, newId) => makeFillBox(newId(), st.color, st.sw, 'rect', x, y, 0, 0, st.fill),
  ...boxKind<RectAnn>(),
  hitInside(a, px, py, b) {
    if (a.fill) return true;
    const T = HIT_T;
    const inside = px > b.x + T && px < b.x + b.w - T && py > b.y + T && py < b.y + b.h - T;
    return !inside;
  },
  ...fillStyle<RectAnn>(),
  validate: readFillBox('rect'),
  paint(ctx, a) {
    if (a.fill) ctx.fillRect(a.x, a.y, a.w, a.h);
    ctx.strokeRect(a.x, a.y, a.w, a.h);
  },
});
