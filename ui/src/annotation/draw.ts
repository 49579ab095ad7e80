// Painting annotations into a 2D context, and the pixelation used by blur.
import { fontFamilyFor } from './fonts';
import { DEFAULT_FONT, normRect, textLines, type Annotation, type BlurAnn, type TextMeasurer } from './model';

export type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: '2d'): Ctx2D | null;
}

export type MakeCanvas = (w: number, h: number) => CanvasLike;

export const domCanvas: MakeCanvas = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c as unknown as CanvasLike;
};

/**
 * Flat blocks of about `block` pixels: the source rectangle scaled down to
 * one cell per block (averaged), then scaled back up without smoothing.
 */
export function pixelate(
  src: CanvasImageSource,
  sx: number, sy: number, sw: number, sh: number,
  outW: number, outH: number, block: number,
  make: MakeCanvas = domCanvas,
): CanvasLike {
  const W = Math.round(Math.max(1, outW));
  const H = Math.round(Math.max(1, outH));
  const B = Math.max(2, Math.round(block));
  const small = make(Math.max(1, Math.floor(W / B)), Math.max(1, Math.floor(H / B)));
  const sctx = small.getContext('2d');
  if (sctx) {
    sctx.imageSmoothingEnabled = true;
    sctx.imageSmoothingQuality = 'medium';
    sctx.drawImage(src, sx, sy, sw, sh, 0, 0, small.width, small.height);
  }
  const out = make(W, H);
  const octx = out.getContext('2d');
  if (octx) {
    octx.imageSmoothingEnabled = false;
    octx.drawImage(small as unknown as CanvasImageSource, 0, 0, small.width, small.height, 0, 0, W, H);
  }
  return out;
}

export function textFont(sw: number, size: number, font: string | undefined): string {
  return `${sw > 3 ? 'bold ' : ''}${size}px '${fontFamilyFor(font ?? DEFAULT_FONT)}', sans-serif`;
}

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

/**
 * Paints one annotation under the context's current transform. `src` and
 * `srcScale` (image pixels per logical pixel) only serve blur, which then
 * pixelates the source itself in device pixels of a canvas on the source's grid.
 */
export function draw(ctx: Ctx2D, a: Annotation, src?: CanvasImageSource | null, srcScale = 1, make: MakeCanvas = domCanvas): void {
  ctx.save();
  try {
    ctx.strokeStyle = a.color;
    ctx.fillStyle = a.color;
    ctx.lineWidth = a.sw;
    switch (a.t) {
      case 'rect':
        if (a.fill) ctx.fillRect(a.x, a.y, a.w, a.h);
        ctx.strokeRect(a.x, a.y, a.w, a.h);
        break;
      case 'circle':
        ctx.beginPath();
        ctx.ellipse(a.x + a.w / 2, a.y + a.h / 2, Math.abs(a.w) / 2, Math.abs(a.h) / 2, 0, 0, Math.PI * 2);
        if (a.fill) ctx.fill();
        ctx.stroke();
        break;
      case 'line':
        ctx.beginPath();
        ctx.moveTo(a.x1, a.y1);
        ctx.lineTo(a.x2, a.y2);
        ctx.stroke();
        break;
      case 'arrow': {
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
        break;
      }
      case 'pen':
      case 'highlight':
        if (a.pts.length < 2) break;
        if (a.t === 'highlight') ctx.globalAlpha = 0.4;
        ctx.lineJoin = 'round';
        ctx.lineCap = 'round';
        ctx.beginPath();
        ctx.moveTo(a.pts[0][0], a.pts[0][1]);
        for (let i = 1; i < a.pts.length; i++) ctx.lineTo(a.pts[i][0], a.pts[i][1]);
        ctx.stroke();
        break;
      case 'text': {
        ctx.font = textFont(a.sw, a.size, a.font);
        ctx.textBaseline = 'middle';
        ctx.textAlign = 'left';
        textLines(a.text).forEach((line, i) => ctx.fillText(line, a.x, a.y + a.size * i));
        break;
      }
      case 'number':
        ctx.beginPath();
        ctx.arc(a.x, a.y, a.r, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = '#fff';
        ctx.font = `bold ${Math.round(1.6 * a.r)}px '${fontFamilyFor(DEFAULT_FONT)}', sans-serif`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText(String(a.n), a.x, a.y);
        break;
      case 'blur':
        if (src) drawBlurFromSource(ctx, a, src, srcScale, make);
        else {
          ctx.fillStyle = 'rgba(128,128,128,0.5)';
          ctx.fillRect(a.x, a.y, a.w, a.h);
        }
        break;
    }
  } finally {
    ctx.restore();
  }
}

/** Source rectangle and block of a blur box on a source of scale s. */
export function blurSourceRect(a: BlurAnn, s: number) {
  const n = normRect(a.x, a.y, a.w, a.h);
  const w = Math.max(1, n.w), h = Math.max(1, n.h);
  return {
    x: Math.round(n.x * s),
    y: Math.round(n.y * s),
    w: Math.round(Math.max(1, w * s)),
    h: Math.round(Math.max(1, h * s)),
    block: Math.max(2, Math.round(a.intensity * s)),
  };
}

function drawBlurFromSource(ctx: Ctx2D, a: BlurAnn, src: CanvasImageSource, s: number, make: MakeCanvas) {
  const r = blurSourceRect(a, s);
  const out = pixelate(src, r.x, r.y, r.w, r.h, r.w, r.h, r.block, make);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(out as unknown as CanvasImageSource, r.x, r.y);
}

/**
 * Blur drawn at its box (under the current transform) from an arbitrary
 * source rectangle: used where the source is not on the target's pixel grid.
 */
export function drawBlurMapped(
  ctx: Ctx2D, a: BlurAnn, src: CanvasImageSource,
  sx: number, sy: number, sw: number, sh: number,
  outW: number, outH: number, block: number, make: MakeCanvas = domCanvas,
): void {
  const n = normRect(a.x, a.y, a.w, a.h);
  if (n.w < 1 || n.h < 1) return;
  const out = pixelate(src, sx, sy, sw, sh, outW, outH, block, make);
  ctx.save();
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(out as unknown as CanvasImageSource, n.x, n.y, n.w, n.h);
  ctx.restore();
}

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
