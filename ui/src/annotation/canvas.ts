// The 2D canvas as the annotation painters see it, and the pixelation the blur tool draws with.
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
