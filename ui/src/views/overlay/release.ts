// Big pixel buffers of a finished session, given back at once: a detached image or canvas
// keeps its decoded pixels until the next garbage collection, which an idle page may not
// have for a long time.

export function releaseImage(img: HTMLImageElement): void {
  img.onload = null;
  img.onerror = null;
  img.removeAttribute('src');
}

export function releaseCanvas(c: HTMLCanvasElement): void {
  c.width = 0;
  c.height = 0;
}
