// Zoom maths of the editor window.
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 4;
export const ZOOM_STEPS: readonly number[] = [0.1, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
const TOL = 0.001;
/** The canvas area's padding and frame kept free around a fitted image. */
export const FIT_MARGIN = 32 + 2;

export const clampZoom = (z: number): number => Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, z));

export function zoomIn(z: number): number {
  return ZOOM_STEPS.find((s) => s > z + TOL) ?? ZOOM_MAX;
}

export function zoomOut(z: number): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < z - TOL) return ZOOM_STEPS[i];
  return ZOOM_MIN;
}

export function fitZoom(areaW: number, areaH: number, logicalW: number, logicalH: number): number {
  const rw = areaW - FIT_MARGIN, rh = areaH - FIT_MARGIN;
  if (rw <= 0 || rh <= 0 || logicalW <= 0 || logicalH <= 0) return 1;
  return Math.max(Math.min(rw / logicalW, rh / logicalH, 1), ZOOM_MIN);
}

export const wheelZoom = (z: number, deltaY: number): number => clampZoom(z * Math.exp(-0.0015 * deltaY));

/**
 * The scroll offsets that keep logical point (lx, ly) under the pointer after
 * a zoom: canvas position in the scrolled content plus the point, less the pointer.
 */
export function anchorScroll(canvasLeft: number, canvasTop: number, lx: number, ly: number, zoom: number, pointerX: number, pointerY: number) {
  return { left: canvasLeft + lx * zoom - pointerX, top: canvasTop + ly * zoom - pointerY };
}

export const zoomPercent = (z: number): string => `${Math.round(z * 100)}%`;
