// The line tool: a straight segment.
import { segmentKind, type SegOf } from '../segment';
import { defineTool } from '../types';
import { LineIcon } from './Icon';

export type LineAnn = SegOf<'line'>;

export const LINE = defineTool<LineAnn>({
  id: 'line',
  key: 'l',
  Icon: LineIcon,
  options: ['width'],
  begins: 'draw',
  ...segmentKind('line'),
  paint(ctx, a) {
    ctx.beginPath();
    ctx.moveTo(a.x1, a.y1);
    ctx.lineTo(a.x2, a.y2);
    ctx.stroke();
  },
});
