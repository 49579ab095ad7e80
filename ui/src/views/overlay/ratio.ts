// Aspect-ratio presets and ratio-locked geometry. A locked rectangle always
// measures a whole number of ratio units in device pixels.
import type { Rect } from '../../annotation/model';

export interface RatioPreset {
  id: string;
  rw: number;
  rh: number;
}

export const RATIO_PRESETS: readonly RatioPreset[] = [
  { id: '16:9', rw: 16, rh: 9 },
  { id: '1:1', rw: 1, rh: 1 },
  { id: '9:16', rw: 9, rh: 16 },
];

export function findPreset(rw: number | null | undefined, rh: number | null | undefined): RatioPreset | null {
  if (rw == null || rh == null) return null;
  return RATIO_PRESETS.find((p) => p.rw === rw && p.rh === rh) ?? null;
}

export function presetById(id: string): RatioPreset | null {
  return RATIO_PRESETS.find((p) => p.id === id) ?? null;
}

// One page-wide remembered ratio shared by the overlay and the in-place bar.
let remembered: RatioPreset | null = null;
export const rememberedRatio = (): RatioPreset | null => remembered;
export const setRememberedRatio = (r: RatioPreset | null): void => {
  remembered = r;
};

export function devicePixelRatioOf(win?: { devicePixelRatio?: number }): number {
  const d = win?.devicePixelRatio;
  return typeof d === 'number' && d > 0 ? d : 1;
}

// Guards against k × d landing a hair below a whole number.
const EPS = 1e-9;

export function snap(k: number, r: RatioPreset, m = 0, d = 1): { w: number; h: number } {
  const u = Math.max(m, 0, Math.floor(k * d + EPS));
  return { w: (r.rw * u) / d, h: (r.rh * u) / d };
}

export function minimumUnits(s: number, r: RatioPreset, d = 1): number {
  return Math.ceil(Math.max(s / r.rw, s / r.rh) * d - EPS);
}

export function ratioDrag(ax: number, ay: number, px: number, py: number, r: RatioPreset, W: number, H: number, d = 1): Rect {
  const dx = px - ax, dy = py - ay;
  let k = Math.max(Math.abs(dx) / r.rw, Math.abs(dy) / r.rh);
  const across = dx >= 0 ? W - ax : ax;
  const down = dy >= 0 ? H - ay : ay;
  k = Math.max(0, Math.min(k, across / r.rw, down / r.rh));
  const { w, h } = snap(k, r, 0, d);
  return { x: dx >= 0 ? ax : ax - w, y: dy >= 0 ? ay : ay - h, w, h };
}

export function fitAroundCentre(rect: Rect, r: RatioPreset, W: number, H: number, s: number, d = 1): Rect {
  const cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
  let k = Math.min(rect.w / r.rw, rect.h / r.rh);
  k = Math.min(k, (2 * Math.min(cx, W - cx)) / r.rw, (2 * Math.min(cy, H - cy)) / r.rh);
  const { w, h } = snap(k, r, minimumUnits(s, r, d), d);
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

export function fitFromCorner(rect: Rect, r: RatioPreset, W: number, H: number, s: number, d = 1): Rect {
  const k = Math.min(rect.w / r.rw, rect.h / r.rh, (W - rect.x) / r.rw, (H - rect.y) / r.rh);
  const { w, h } = snap(k, r, minimumUnits(s, r, d), d);
  return { x: rect.x, y: rect.y, w, h };
}

export function coverSize(rect: { w: number; h: number }, r: RatioPreset, s: number, d = 1): { w: number; h: number } {
  return snap(Math.max(rect.w / r.rw, rect.h / r.rh), r, minimumUnits(s, r, d), d);
}

export function handleResize(
  start: Rect, id: string, proposed: { w: number; h: number },
  r: RatioPreset, W: number, H: number, s: number, d = 1,
): Rect {
  const vertical = id.includes('n') || id.includes('s');
  const horizontal = id.includes('w') || id.includes('e');
  let k: number;
  if (vertical && horizontal) k = Math.max(proposed.w / r.rw, proposed.h / r.rh);
  else if (vertical) k = proposed.h / r.rh;
  else k = proposed.w / r.rw;
  const cx = start.x + start.w / 2, cy = start.y + start.h / 2;
  const right = start.x + start.w, bottom = start.y + start.h;
  const across = id.includes('w') ? right : id.includes('e') ? W - start.x : 2 * Math.min(cx, W - cx);
  const down = id.includes('n') ? bottom : id.includes('s') ? H - start.y : 2 * Math.min(cy, H - cy);
  k = Math.min(k, across / r.rw, down / r.rh);
  const { w, h } = snap(k, r, minimumUnits(s, r, d), d);
  const x = id.includes('w') ? right - w : id.includes('e') ? start.x : cx - w / 2;
  const y = id.includes('n') ? bottom - h : id.includes('s') ? start.y : cy - h / 2;
  return { x, y, w, h };
}

/** The size in device pixels, as it will be captured. */
export function sizeText(w: number, h: number, d = 1): string {
  return `${Math.round(w * d)} × ${Math.round(h * d)}`;
}
