// Painting annotations into a 2D context; each tool paints itself (tools/), this sets up and
// restores the context around it.
import { domCanvas, type MakeCanvas, type Ctx2D } from './canvas';
import { DEFAULT_FONT, type TextMeasurer } from './common';
import { fontFamilyFor } from './fonts';
import { toolOf, type Annotation } from './tools';
import type { SourceMap } from './tools/types';

export { domCanvas, pixelate, type CanvasLike, type Ctx2D, type MakeCanvas } from './canvas';
export { arrowGeometry } from './tools/arrow';
export { blurSourceRect, drawBlurMapped } from './tools/blur';
export { textFont } from './tools/text';
export type { SourceMap } from './tools/types';

/**
 * Paints one annotation under the context's current transform. `src` and
 * `srcScale` (image pixels per logical pixel) only serve tools that paint from the
 * picture (blur), which then work in device pixels of a canvas on the source's grid.
 */
export function draw(ctx: Ctx2D, a: Annotation, src?: CanvasImageSource | null, srcScale = 1, make: MakeCanvas = domCanvas): void {
  ctx.save();
  try {
    ctx.strokeStyle = a.color;
    ctx.fillStyle = a.color;
    ctx.lineWidth = a.sw;
    toolOf(a).paint(ctx, a, { src, srcScale, make });
  } finally {
    ctx.restore();
  }
}

/**
 * Paints one annotation where the picture is not on the target's pixel grid (`map`; null or
 * no `src` while the picture is not there). Tools that do not paint from the picture are
 * painted as `draw` paints them, at `map.k`.
 */
export function drawFrom(ctx: Ctx2D, a: Annotation, src: CanvasImageSource | null, map: SourceMap | null, make: MakeCanvas = domCanvas): void {
  if (toolOf(a).paintFrom?.(ctx, a, src, map, make)) return;
  draw(ctx, a, null, map ? map.k : 1);
}

/** Whether the annotation is painted from the picture under it. */
export const readsPicture = (a: Annotation): boolean => toolOf(a).paintFrom !== undefined;

/** A measurer on one offscreen context, created once and reused. */
export function canvasMeasurer(): TextMeasurer {
  let ctx: Ctx2D | null = null;
  return {
    width(text, size, font) {
      if (!ctx) {
        const c = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
        ctx = c.getContext('2d') as Ctx2D | null;
        if (!ctx) return text.length * size * 0.6;
      }
      ctx.font = `${size}px '${fontFamilyFor(font)}', '${fontFamilyFor(DEFAULT_FONT)}', '${fontFamilyFor('맑은 고딕')}', sans-serif`;
      return ctx.measureText(text).width;
    },
  };
}
