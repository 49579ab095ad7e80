// Selection feedback drawn over the working list, in the look of each host.
import type { Ctx2D } from './draw';
import { bounds, handles, type Annotation, type TextMeasurer } from './model';
import { toolOf } from './tools';

export interface SelectionLook {
  color: string;
  width: number;
  dash: [number, number];
  handle: 'square' | 'disc';
}

export const INPLACE_LOOK: SelectionLook = { color: '#2b88ff', width: 1.5, dash: [5, 3], handle: 'square' };
export const EDITOR_LOOK: SelectionLook = { color: '#0078d4', width: 1, dash: [4, 3], handle: 'disc' };

export function drawSelection(ctx: Ctx2D, list: readonly Annotation[], selection: readonly string[], look: SelectionLook, m: TextMeasurer): void {
  const selected = list.filter((a) => selection.includes(a.id));
  for (const a of selected) {
    ctx.save();
    const outline = toolOf(a).outline;
    if (outline) outline(ctx, a, look.color);
    else {
      const b = bounds(a, m);
      ctx.strokeStyle = look.color;
      ctx.lineWidth = look.width;
      ctx.setLineDash(look.dash);
      ctx.strokeRect(b.x - 4, b.y - 4, b.w + 8, b.h + 8);
    }
    ctx.restore();
  }
  if (selected.length !== 1) return;
  ctx.save();
  ctx.fillStyle = '#fff';
  ctx.strokeStyle = look.handle === 'disc' ? '#0078d4' : look.color;
  ctx.lineWidth = 1.5;
  for (const h of handles(selected[0], m)) {
    ctx.beginPath();
    if (look.handle === 'disc') ctx.arc(h.x, h.y, 5, 0, Math.PI * 2);
    else ctx.rect(h.x - 3.5, h.y - 3.5, 7, 7);
    ctx.fill();
    ctx.stroke();
  }
  ctx.restore();
}
