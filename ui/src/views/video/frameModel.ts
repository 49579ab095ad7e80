// The recording frame page's arithmetic: drags and ratio picks of the frame, the panel's
// stored choices, its limits and its time format. Rectangles are logical desktop pixels;
// `origin` is the window's top-left in the same units and `win` the window's size.
import { minimumUnits, type RatioPreset, RATIO_PRESETS } from '../overlay/ratio';

export interface FrameRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface VideoLayout {
  rect: FrameRect;
  recording: boolean;
  adjustable: boolean;
  ratio: { rw: number; rh: number } | null;
  ratiobar_x: number | null;
  ratiobar_y: number | null;
  origin_x: number;
  origin_y: number;
  panel_x: number;
  panel_y: number;
  /** False while a recording leaves no room for the panel outside what it records. */
  panel_shown?: boolean;
}

export type Format = 'mp4' | 'gif';
export type Quality = 'standard' | 'high' | 'custom';
export type DragKind = 'move' | 'nw' | 'ne' | 'sw' | 'se' | 'n' | 's' | 'e' | 'w';

export const MIN_W = 100;
export const MIN_H = 100;
export const PANEL_W = 258;
export const PANEL_H = 222;
/** The band around the frame where its lines, strips and handles lie (outside the recorded pixels). */
export const RING = 10;
export const LIMIT_MS: Record<Format, number> = { mp4: 60_000, gif: 20_000 };
export const TICK_MS = 100;
export const DRAG_SEND_MS = 16;

export const GIF_PRESETS = {
  standard: { fps: 15, scale: 50, colors: 128 },
  high: { fps: 24, scale: 75, colors: 256 },
} as const;

export const readFormat = (stored: string | null): Format => (stored === 'gif' ? 'gif' : 'mp4');
export const readAudio = (stored: string | null): boolean => stored === 'true';
export const readQuality = (stored: string | null): Quality =>
  stored === 'standard' || stored === 'high' ? stored : 'custom';

/** A layout ratio counts only when it is one of the presets. */
export function layoutPreset(ratio: VideoLayout['ratio']): RatioPreset | null {
  if (!ratio) return null;
  return RATIO_PRESETS.find((p) => p.rw === ratio.rw && p.rh === ratio.rh) ?? null;
}

/** 65,432 ms → "01:05.4". */
export function formatTime(ms: number): string {
  const v = Math.max(0, Math.floor(ms));
  const s = Math.floor(v / 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}.${Math.floor((v % 1000) / 100)}`;
}

/** The size label's numbers: the frame in device pixels. */
export function devicePixels(rect: FrameRect, dpr: number): string {
  return `${Math.round(rect.w * dpr)} × ${Math.round(rect.h * dpr)}`;
}

const roundRect = (r: FrameRect): FrameRect => ({
  x: Math.round(r.x),
  y: Math.round(r.y),
  w: Math.round(r.w),
  h: Math.round(r.h),
});

/** A move of the whole frame. */
export function moveRect(start: FrameRect, dx: number, dy: number): FrameRect {
  return roundRect({ x: start.x + dx, y: start.y + dy, w: start.w, h: start.h });
}

function freeRect(start: FrameRect, kind: DragKind, dx: number, dy: number): FrameRect {
  let { x, y, w, h } = start;
  if (kind.includes('w')) {
    x += dx;
    w -= dx;
  }
  if (kind.includes('e')) w += dx;
  if (kind.includes('n')) {
    y += dy;
    h -= dy;
  }
  if (kind.includes('s')) h += dy;
  return { x, y, w, h };
}

/** A handle drag without a ratio: at least 100 × 100, the opposite edges staying put. */
export function freeResize(start: FrameRect, kind: DragKind, dx: number, dy: number): FrameRect {
  const r = freeRect(start, kind, dx, dy);
  if (r.w < MIN_W) {
    r.w = MIN_W;
    if (kind.includes('w')) r.x = start.x + start.w - MIN_W;
  }
  if (r.h < MIN_H) {
    r.h = MIN_H;
    if (kind.includes('n')) r.y = start.y + start.h - MIN_H;
  }
  return roundRect(r);
}

export interface Space {
  originX: number;
  originY: number;
  winW: number;
  winH: number;
  dpr: number;
}

// The fewest preset units whose size is whole logical pixels at this device pixel ratio: a
// frame of a multiple of them keeps an exact multiple of the preset in device pixels once
// its members are rounded.
function unitStep(p: RatioPreset, dpr: number): number {
  const whole = (v: number) => Math.abs(v - Math.round(v)) < 1e-6;
  for (let q = 1; q <= 64; q++) if (whole((p.rw * q) / dpr) && whole((p.rh * q) / dpr)) return q;
  return 1;
}

/** The frame size of a ratio for a scale (units per logical pixel), at least 100 × 100. */
function ratioSize(k: number, p: RatioPreset, dpr: number): { w: number; h: number } {
  const q = unitStep(p, dpr);
  const least = Math.ceil(minimumUnits(Math.max(MIN_W, MIN_H), p, dpr) / q) * q;
  const u = Math.max(least, Math.floor(Math.floor(Math.max(0, k) * dpr + 1e-9) / q) * q);
  return { w: (p.rw * u) / dpr, h: (p.rh * u) / dpr };
}

/** A handle drag with a locked preset: whole preset units in device pixels, inside the window. */
export function ratioResize(start: FrameRect, kind: DragKind, dx: number, dy: number, p: RatioPreset, sp: Space): FrameRect {
  const s = { x: start.x - sp.originX, y: start.y - sp.originY, w: start.w, h: start.h };
  const f = freeRect(s, kind, dx, dy);
  const corner = kind.length === 2;
  let k = corner
    ? Math.max(f.w / p.rw, f.h / p.rh)
    : kind === 'n' || kind === 's'
      ? f.h / p.rh
      : f.w / p.rw;
  const cx = s.x + s.w / 2,
    cy = s.y + s.h / 2;
  const across = kind.includes('w') ? s.x + s.w : kind.includes('e') ? sp.winW - s.x : 2 * Math.min(cx, sp.winW - cx);
  const down = kind.includes('n') ? s.y + s.h : kind.includes('s') ? sp.winH - s.y : 2 * Math.min(cy, sp.winH - cy);
  k = Math.min(k, across / p.rw, down / p.rh);
  const { w, h } = ratioSize(k, p, sp.dpr);
  const x = kind.includes('w') ? s.x + s.w - w : kind.includes('e') ? s.x : cx - w / 2;
  const y = kind.includes('n') ? s.y + s.h - h : kind.includes('s') ? s.y : cy - h / 2;
  return roundRect({ x: x + sp.originX, y: y + sp.originY, w, h });
}

/** A preset picked: the largest frame of that ratio inside the old one and the window, top-left kept. */
export function ratioPick(frame: FrameRect, p: RatioPreset, sp: Space): FrameRect {
  const x = frame.x - sp.originX,
    y = frame.y - sp.originY;
  const k = Math.min(frame.w / p.rw, frame.h / p.rh, (sp.winW - x) / p.rw, (sp.winH - y) / p.rh);
  const { w, h } = ratioSize(k, p, sp.dpr);
  return roundRect({ x: frame.x, y: frame.y, w, h });
}

/** Where a drag takes the frame. */
export function dragRect(start: FrameRect, kind: DragKind, dx: number, dy: number, preset: RatioPreset | null, sp: Space): FrameRect {
  if (kind === 'move') return moveRect(start, dx, dy);
  return preset ? ratioResize(start, kind, dx, dy, preset, sp) : freeResize(start, kind, dx, dy);
}

export type HandleName = Exclude<DragKind, 'move'>;
export const HANDLES: readonly HandleName[] = ['nw', 'ne', 'sw', 'se', 'n', 's', 'e', 'w'];

export function handleCursor(h: HandleName): string {
  if (h === 'nw' || h === 'se') return 'nwse-resize';
  if (h === 'ne' || h === 'sw') return 'nesw-resize';
  if (h === 'n' || h === 's') return 'ns-resize';
  return 'ew-resize';
}

/** The band pieces in window coordinates: strips (and handles) lie wholly outside the frame. */
export function stripBoxes(X: number, Y: number, W: number, H: number): Record<'top' | 'bottom' | 'left' | 'right', FrameRect> {
  return {
    top: { x: X - RING, y: Y - RING, w: W + 2 * RING, h: RING },
    bottom: { x: X - RING, y: Y + H, w: W + 2 * RING, h: RING },
    left: { x: X - RING, y: Y, w: RING, h: H },
    right: { x: X + W, y: Y, w: RING, h: H },
  };
}

export function handleBox(h: HandleName, X: number, Y: number, W: number, H: number): FrameRect {
  const left = h.includes('w') ? X - RING : h.includes('e') ? X + W : X + W / 2 - RING / 2;
  const top = h.includes('n') ? Y - RING : h.includes('s') ? Y + H : Y + H / 2 - RING / 2;
  return { x: left, y: top, w: RING, h: RING };
}

/** The figures of the native side's "disk_low: {free} MB 남음 ({need} MB 이상 필요)…" refusal. */
export function diskLow(text: string): { free: number; need: number } | null {
  const m = /^disk_low: (\d+) MB [^(]*\((\d+) MB /.exec(text.trim());
  return m ? { free: Number(m[1]), need: Number(m[2]) } : null;
}
