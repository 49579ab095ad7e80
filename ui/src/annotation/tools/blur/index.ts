// The blur tool: a box that pixelates the picture under it in blocks of its level.
import { finite, normRect } from '../../common';
import { domCanvas, pixelate, type Ctx2D, type MakeCanvas } from '../../canvas';
import { boxKind, type BoxOf } from '../box';
import { defineTool, restyleWidth } from '../types';
import { BlurIcon } from './Icon';

export type BlurLevel = 8 | 16 | 32;
export type BlurAnn = BoxOf<'blur'> & { intensity: BlurLevel };

export const BLUR_LEVELS: readonly BlurLevel[] = [8, 16, 32];
/** Text keys of the blur levels' names. */
export const BLUR_LABEL = { 8: 'editor.blurWeak', 16: 'editor.blurMid', 32: 'editor.blurStrong' } as const satisfies Record<BlurLevel, string>;
export const DEFAULT_BLUR: BlurLevel = 16;

export function makeBlur(id: string, color: string, sw: number, x: number, y: number, w: number, h: number, intensity: BlurLevel): BlurAnn {
  return { id, color, sw, t: 'blur', x, y, w, h, intensity };
}

/** A stored level read as the nearest of the three. */
function levelOf(v: unknown): BlurLevel | null {
  if (!finite(v)) return null;
  let best: BlurLevel = BLUR_LEVELS[0];
  for (const l of BLUR_LEVELS) if (Math.abs(l - v) < Math.abs(best - v)) best = l;
  return best;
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

/** Without the picture, a blur shows as a grey box. */
function paintPlaceholder(ctx: Ctx2D, a: BlurAnn): void {
  ctx.fillStyle = 'rgba(128,128,128,0.5)';
  ctx.fillRect(a.x, a.y, a.w, a.h);
}

export const BLUR = defineTool<BlurAnn>({
  id: 'blur',
  key: 'm',
  Icon: BlurIcon,
  options: ['blur'],
  begins: 'draw',
  create: (x, y, st, newId) => makeBlur(newId(), st.color, st.sw, x, y, 0, 0, st.blur),
  ...boxKind<BlurAnn>(),
  styleOf: (a, style) => ({ ...style, blur: a.intensity }),
  restyle: (a, key, style) => (key === 'blur' ? { ...a, intensity: style.blur } : restyleWidth(a, key, style)),
  validate(r, id, color, sw, nums) {
    const v = nums('x', 'y', 'w', 'h');
    const level = levelOf(r.intensity);
    if (!v || level === null) return null;
    return makeBlur(id, color, sw, v[0], v[1], v[2], v[3], level);
  },
  // On a source on the target's grid, pixelated in device pixels of that grid.
  paint(ctx, a, { src, srcScale, make }) {
    if (!src) {
      paintPlaceholder(ctx, a);
      return;
    }
    const r = blurSourceRect(a, srcScale);
    const out = pixelate(src, r.x, r.y, r.w, r.h, r.w, r.h, r.block, make);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(out as unknown as CanvasImageSource, r.x, r.y);
  },
  paintFrom(ctx, a, src, map, make) {
    const n = normRect(a.x, a.y, a.w, a.h);
    if (n.w < 1 || n.h < 1) return true;
    if (!src || !map) return false;
    const { q, ox, oy, k } = map;
    drawBlurMapped(ctx, a, src, (n.x - ox) * q, (n.y - oy) * q, n.w * q, n.h * q, n.w * k, n.h * k, a.intensity * k, make);
    return true;
  },
});
