// Pure rules of the capture overlay: element snapping answers, region
// release, monitor rectangles and label placement.
import type { Rect } from '../../annotation/model';
import { coverSize, fitAroundCentre, ratioDrag, type RatioPreset } from './ratio';

export const rectEq = (a: Rect, b: Rect): boolean =>
  Math.abs(a.x - b.x) < 0.5 && Math.abs(a.y - b.y) < 0.5 && Math.abs(a.w - b.w) < 0.5 && Math.abs(a.h - b.h) < 0.5;

export const SNAP_INTERVAL_MS = 40;

/** At most one request in flight and at most one start per 40 ms. */
export class SnapThrottle {
  inFlight = false;
  lastStart = -Infinity;
  canStart(now: number): boolean {
    return !this.inFlight && now - this.lastStart >= SNAP_INTERVAL_MS;
  }
  start(now: number): void {
    this.inFlight = true;
    this.lastStart = now;
  }
  finish(): void {
    this.inFlight = false;
  }
}

export function shownElement(list: readonly Rect[], level: number, ratio: RatioPreset | null, W: number, H: number, d = 1): Rect | null {
  if (list.length === 0) return null;
  const e = list[Math.min(level, list.length - 1)];
  return ratio ? fitAroundCentre(e, ratio, W, H, 5, d) : e;
}

/** A new answer: the level follows the rectangle shown so far; null when nothing changes. */
export function applyElements(
  list: readonly Rect[], level: number, shown: Rect | null, rects: readonly Rect[],
  ratio: RatioPreset | null, W: number, H: number, d = 1,
): { list: Rect[]; level: number } | null {
  let next = 0;
  if (shown) {
    const i = rects.findIndex((r) => rectEq(ratio ? fitAroundCentre(r, ratio, W, H, 5, d) : r, shown));
    if (i >= 0) next = i;
  }
  const same = rects.length === list.length && rects.every((r, i) => rectEq(r, list[i]));
  if (same && next === level) return null;
  return { list: [...rects], level: next };
}

export const wheelLevel = (level: number, deltaY: number, count: number): number => {
  if (count === 0) return 0;
  const n = deltaY < 0 ? level + 1 : deltaY > 0 ? level - 1 : level;
  return Math.max(0, Math.min(count - 1, n));
};

export const tabLevel = (level: number, count: number): number => (count === 0 ? 0 : (level + 1) % count);

export const clampPoint = (x: number, y: number, W: number, H: number) => ({ x: Math.max(0, Math.min(W, x)), y: Math.max(0, Math.min(H, y)) });

export function dragRect(ax: number, ay: number, px: number, py: number, ratio: RatioPreset | null, W: number, H: number, d = 1): Rect {
  const p = clampPoint(px, py, W, H);
  if (ratio) return ratioDrag(ax, ay, p.x, p.y, ratio, W, H, d);
  return { x: Math.min(ax, p.x), y: Math.min(ay, p.y), w: Math.abs(p.x - ax), h: Math.abs(p.y - ay) };
}

export function clipToWindow(r: Rect, W: number, H: number): Rect {
  const x0 = Math.max(0, Math.min(W, r.x)), y0 = Math.max(0, Math.min(H, r.y));
  const x1 = Math.max(0, Math.min(W, r.x + r.w)), y1 = Math.max(0, Math.min(H, r.y + r.h));
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

const contains = (m: Rect, x: number, y: number) => x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h;

/** Moves (never shrinks) a rectangle to lie inside a bound. */
function moveInside(r: Rect, b: Rect): Rect {
  const x = Math.max(b.x, Math.min(r.x, b.x + b.w - r.w));
  const y = Math.max(b.y, Math.min(r.y, b.y + b.h - r.h));
  return { ...r, x, y };
}

export const MIN_VIDEO = 100;
export const MIN_IMAGE = 5;

/**
 * The region taken at release, or null when it stays below the minimum.
 * A click takes the shown element; a video region grows to the smallest frame.
 */
export function releaseRegion(opts: {
  kind: 'image' | 'video';
  drag: Rect;
  anchor: { x: number; y: number };
  element: Rect | null;
  ratio: RatioPreset | null;
  W: number;
  H: number;
  monitors: readonly Rect[];
  d?: number;
}): Rect | null {
  const { kind, anchor, element, ratio, W, H, monitors } = opts;
  const d = opts.d ?? 1;
  let r = opts.drag;
  let tookElement = false;
  if (r.w < 5 && r.h < 5 && element) {
    r = clipToWindow(element, W, H);
    tookElement = true;
  }
  if (kind === 'video' && (tookElement || r.w >= 5 || r.h >= 5) && (r.w < MIN_VIDEO || r.h < MIN_VIDEO)) {
    const size = ratio ? coverSize(r, ratio, MIN_VIDEO, d) : { w: Math.max(r.w, MIN_VIDEO), h: Math.max(r.h, MIN_VIDEO) };
    if (tookElement) {
      const cx = r.x + r.w / 2, cy = r.y + r.h / 2;
      r = { x: cx - size.w / 2, y: cy - size.h / 2, w: size.w, h: size.h };
    } else {
      const x = anchor.x <= r.x ? r.x : r.x + r.w - size.w;
      const y = anchor.y <= r.y ? r.y : r.y + r.h - size.h;
      r = { x, y, w: size.w, h: size.h };
    }
    const cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    const mon = monitors.find((m) => contains(m, cx, cy));
    r = moveInside(r, mon ?? { x: 0, y: 0, w: W, h: H });
  }
  const min = kind === 'video' ? MIN_VIDEO : MIN_IMAGE;
  return r.w >= min && r.h >= min ? r : null;
}

export interface MonitorInfo {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export function monitorRects(all: readonly MonitorInfo[], primary: MonitorInfo | null): Rect[] {
  if (all.length === 0) return [];
  const f = primary?.scaleFactor || all[0].scaleFactor || 1;
  const ox = Math.min(...all.map((m) => m.position.x));
  const oy = Math.min(...all.map((m) => m.position.y));
  return all.map((m) => ({ x: (m.position.x - ox) / f, y: (m.position.y - oy) / f, w: m.size.width / f, h: m.size.height / f }));
}

export const monitorAt = (rects: readonly Rect[], x: number, y: number): number => rects.findIndex((m) => contains(m, x, y));

/** Bottom-centre point of the bottom bar on a monitor. */
export const barPointFor = (m: Rect) => ({ x: m.x + m.w / 2, y: m.y + m.h - 28 });

export function sizeLabelPos(r: Rect, withRatio: boolean, W: number, H: number): { left: number; top: number } {
  const lw = withRatio ? 168 : 110, lh = 24;
  let left = r.x + r.w + 8, top = r.y + r.h + 8;
  if (left + lw > W) left = r.x - lw - 8;
  if (top + lh > H) top = r.y - lh - 8;
  return { left, top };
}

/** The four masks around a rectangle: above, left, right, below. */
export function masksAround(r: Rect, W: number, H: number): Rect[] {
  return [
    { x: 0, y: 0, w: W, h: Math.max(0, r.y) },
    { x: 0, y: r.y, w: Math.max(0, r.x), h: r.h },
    { x: r.x + r.w, y: r.y, w: Math.max(0, W - r.x - r.w), h: r.h },
    { x: 0, y: r.y + r.h, w: W, h: Math.max(0, H - r.y - r.h) },
  ];
}
