// Image helpers of the annotation views: local files in, canvas bytes out.
import { convertFileSrc } from '../shell/host';

/** Reads a local file through the asset protocol and decodes it as an image. */
export async function loadImageFile(path: string): Promise<HTMLImageElement> {
  const res = await fetch(convertFileSrc(path));
  if (!res.ok) throw new Error(`image fetch failed (${res.status})`);
  const blob = await res.blob();
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export function canvasPng(c: HTMLCanvasElement, nullMessage: string): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    c.toBlob((b) => {
      if (!b) {
        reject(new Error(nullMessage));
        return;
      }
      b.arrayBuffer().then((buf) => resolve(new Uint8Array(buf)), reject);
    }, 'image/png');
  });
}

export function canvasRgba(c: HTMLCanvasElement): Uint8Array {
  const ctx = c.getContext('2d');
  if (!ctx) throw new Error('no 2d context');
  const data = ctx.getImageData(0, 0, c.width, c.height).data;
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

/** A byte array as the JSON array of numbers that `pngBytes` travels as. */
export const jsonBytes = (b: Uint8Array): number[] => Array.from(b);
