import { describe, expect, it } from 'vitest';
import { arrowGeometry, blurSourceRect, draw, pixelate, textFont, type CanvasLike, type Ctx2D } from './draw';
import { makeBlur, makeNumber, makeSeg, makeStroke, makeText, type Annotation } from './model';

/** A 2D context that records calls and property writes. */
function recorder() {
  const log: string[] = [];
  const target: Record<string, unknown> = {};
  const ctx = new Proxy(target, {
    get(_t, k: string) {
      if (k in target) return target[k];
      return (...args: unknown[]) => {
        log.push(`${k}(${args.map((a) => (typeof a === 'number' ? +a.toFixed(3) : typeof a === 'object' ? 'obj' : a)).join(',')})`);
      };
    },
    set(_t, k: string, v) {
      target[k] = v;
      log.push(`${k}=${v}`);
      return true;
    },
  });
  return { ctx: ctx as unknown as Ctx2D, log };
}

function fakeCanvases() {
  const made: { w: number; h: number; log: string[] }[] = [];
  const make = (w: number, h: number): CanvasLike => {
    const r = recorder();
    made.push({ w, h, log: r.log });
    return { width: w, height: h, getContext: () => r.ctx };
  };
  return { made, make };
}

describe('pixelate sizes', () => {
  it.each([
    // outW, outH, block -> small canvas, out canvas
    [100, 50, 16, [6, 3], [100, 50]],
    [10, 10, 16, [1, 1], [10, 10]],
    [0.2, 0.4, 1, [1, 1], [1, 1]],
    [33.6, 20.4, 1.4, [17, 10], [34, 20]],
    [64, 64, 8.5, [7, 7], [64, 64]],
  ])('%d × %d block %d', (w, h, b, small, out) => {
    const { made, make } = fakeCanvases();
    const res = pixelate({} as CanvasImageSource, 0, 0, 10, 10, w, h, b, make);
    expect([made[0].w, made[0].h]).toEqual(small);
    expect([res.width, res.height]).toEqual(out);
    expect(made[0].log).toContain('imageSmoothingQuality=medium');
    expect(made[1].log).toContain('imageSmoothingEnabled=false');
  });
});

describe('draw', () => {
  const run = (a: Annotation, src?: CanvasImageSource, s = 1) => {
    const { ctx, log } = recorder();
    const { make, made } = fakeCanvases();
    draw(ctx, a, src, s, make);
    return { log, made };
  };

  it('wraps every draw in save/restore', () => {
    const { log } = run(makeText('t', '#000000', 3, 0, 0, 'a', 22));
    expect(log[0]).toBe('save()');
    expect(log[log.length - 1]).toBe('restore()');
  });

  it.each([
    [1, "22px 'Segoe UI', sans-serif"], [3, "22px 'Segoe UI', sans-serif"], [5, "bold 22px 'Segoe UI', sans-serif"], [12, "bold 22px 'Segoe UI', sans-serif"],
  ])('text width %d -> %s', (sw, font) => expect(textFont(sw, 22, undefined)).toBe(font));

  it('draws text lines one size apart on a middle baseline', () => {
    const { log } = run(makeText('t', '#000000', 3, 10, 20, 'a\nb', 22, 'Arial'));
    expect(log).toContain("font=22px 'Arial', sans-serif");
    expect(log).toContain('textBaseline=middle');
    expect(log).toContain('fillText(a,10,20)');
    expect(log).toContain('fillText(b,10,42)');
  });

  it('draws nothing for a one-point stroke, alpha 0.4 for highlight', () => {
    expect(run(makeStroke('p', '#000000', 3, 'pen', [[1, 1]])).log.filter((l) => l === 'stroke()')).toEqual([]);
    const h = run(makeStroke('h', '#000000', 3, 'highlight', [[1, 1], [5, 5]])).log;
    expect(h).toContain('globalAlpha=0.4');
    expect(h).toContain('lineCap=round');
  });

  it('a number stamp: disc and white bold number at 1.6 r', () => {
    const { log } = run(makeNumber('n', '#e74c3c', 3, 50, 60, 7, 18));
    expect(log).toContain('arc(50,60,18,0,6.283)');
    expect(log).toContain('fillStyle=#fff');
    expect(log).toContain("font=bold 29px 'Segoe UI', sans-serif");
    expect(log).toContain('fillText(7,50,60)');
  });

  it('an arrow shorter than its head depth is only a head', () => {
    // width 3: head depth 12 × cos 30° ≈ 10.39
    expect(arrowGeometry(0, 0, 10, 0, 3).shaft).toBe(false);
    expect(arrowGeometry(0, 0, 11, 0, 3).shaft).toBe(true);
    const g = arrowGeometry(0, 0, 100, 0, 5);
    expect(g.shaftEnd[0]).toBeCloseTo(100 - 0.9 * 20 * Math.cos(Math.PI / 6), 6);
    expect(g.head[1][0]).toBeCloseTo(100 - 20 * Math.cos(Math.PI / 6), 6);
    expect(g.head[1][1]).toBeCloseTo(10, 6);
    const short = run(makeSeg('a', '#000000', 3, 'arrow', 0, 0, 10, 0)).log;
    expect(short.filter((l) => l === 'stroke()')).toEqual([]);
    expect(short).toContain('fill()');
  });

  it('blur without a source is a grey box', () => {
    const { log } = run(makeBlur('b', '#000000', 3, 1, 2, 3, 4, 16));
    expect(log).toContain('fillStyle=rgba(128,128,128,0.5)');
    expect(log).toContain('fillRect(1,2,3,4)');
  });

  it('blur with a source pixelates the normalised box in device pixels', () => {
    const a = makeBlur('b', '#000000', 3, 50, 40, -20, -10, 16);
    expect(blurSourceRect(a, 1.5)).toEqual({ x: 45, y: 45, w: 30, h: 15, block: 24 });
    const { log, made } = run(a, {} as CanvasImageSource, 1.5);
    expect(log).toContain('setTransform(1,0,0,1,0,0)');
    expect(log).toContain('drawImage(obj,45,45)');
    expect(made[0].log[made[0].log.length - 1]).toBe('drawImage(obj,45,45,30,15,0,0,1,1)');
  });

  it('a blur side below 1 still samples one pixel', () => {
    expect(blurSourceRect(makeBlur('b', '#000000', 3, 5, 5, 0, 0.2, 8), 1)).toMatchObject({ w: 1, h: 1, block: 8 });
  });
});
