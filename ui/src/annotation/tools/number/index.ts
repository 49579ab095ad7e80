// The numbering tool: a press stamps a numbered disc at once, counting up from 1 (the bar
// starts the count again); its radius follows the width.
import { cornerHandles, DEFAULT_FONT, edgeResize, type Base } from '../../common';
import { fontFamilyFor } from '../../fonts';
import { defineTool, restyleWidth } from '../types';
import { NumberIcon } from './Icon';

export type NumberAnn = Base<'number'> & { x: number; y: number; n: number; r: number };

export const stampRadiusFor = (sw: number): number => 3 * sw + 9;

export function makeNumber(id: string, color: string, sw: number, x: number, y: number, n: number, r: number): NumberAnn {
  return { id, color, sw, t: 'number', x, y, n, r };
}

const discOf = (a: NumberAnn) => ({ x: a.x - a.r, y: a.y - a.r, w: 2 * a.r, h: 2 * a.r });

export const NUMBER = defineTool<NumberAnn>({
  id: 'number',
  key: 'n',
  Icon: NumberIcon,
  options: ['counter', 'width'],
  begins: 'stamp',
  create: (x, y, st, newId, counter) => makeNumber(newId(), st.color, st.sw, x, y, counter, stampRadiusFor(st.sw)),
  bounds: discOf,
  handles: (a) => cornerHandles(discOf(a)),
  resize(a, id, dx, dy) {
    const n = edgeResize(discOf(a), id, dx, dy);
    const r = Math.max(6, Math.min(Math.abs(n.w), Math.abs(n.h)) / 2);
    return { ...a, x: n.x + n.w / 2, y: n.y + n.h / 2, r };
  },
  move: (a, dx, dy) => ({ ...a, x: a.x + dx, y: a.y + dy }),
  restyle: (a, key, style) => (key === 'sw' ? { ...a, sw: style.sw, r: stampRadiusFor(style.sw) } : restyleWidth(a, key, style)),
  validate(_r, id, color, sw, nums) {
    const v = nums('x', 'y', 'n', 'r');
    if (!v || v[3] <= 0) return null;
    return makeNumber(id, color, sw, v[0], v[1], v[2], v[3]);
  },
  paint(ctx, a) {
    ctx.beginPath();
    ctx.arc(a.x, a.y, a.r, 0, Math.PI * 2);
    ctx.fill();
    ctx.fillStyle = '#fff';
    ctx.font = `bold ${Math.round(1.6 * a.r)}px '${fontFamilyFor(DEFAULT_FONT)}', sans-serif`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(a.n), a.x, a.y);
  },
});
