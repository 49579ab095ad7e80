// The pure parts of the window picker, the scroll picker and the scroll progress views.
import type { RegionRect } from '../../shell/types';

export interface WindowItem {
  hwnd: number;
  title: string;
  width: number;
  height: number;
  app?: string | null;
}

/** The answer of window_under_cursor: the window and its scrollable area, page coordinates. */
export interface WindowHit extends RegionRect {
  hwnd: number;
  title: string;
  scroll: RegionRect | null;
}

export interface MonitorLike {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export type PickerFor = 'image' | 'video' | 'scroll';

/** How long the scroll picker waits after losing the focus for it to come back before it closes. */
export const BLUR_GRACE_MS = 1000;

export function pickerFor(search: string): PickerFor {
  const f = new URLSearchParams(search).get('for');
  return f === 'video' ? 'video' : f === 'scroll' ? 'scroll' : 'image';
}

/** The picker's own window, under any of its titles, is not offered. */
export const OWN_TITLES = ['Select a window to capture', '캡처할 창 선택', 'Select a window to record', '녹화할 창 선택'];

export function offeredWindows(items: WindowItem[]): WindowItem[] {
  return items.filter((i) => !OWN_TITLES.includes(i.title));
}

/** The monitors in page coordinates: (position − origin) / the primary monitor's scale. */
export function monitorRects(all: MonitorLike[], primary: MonitorLike | null): RegionRect[] {
  if (all.length === 0) return [];
  const scale = primary?.scaleFactor || all[0].scaleFactor || 1;
  const ox = Math.min(...all.map((m) => m.position.x));
  const oy = Math.min(...all.map((m) => m.position.y));
  return all.map((m) => ({
    x: (m.position.x - ox) / scale,
    y: (m.position.y - oy) / scale,
    w: m.size.width / scale,
    h: m.size.height / scale,
  }));
}

export function primaryIndex(all: MonitorLike[], primary: MonitorLike | null): number {
  if (!primary) return 0;
  const i = all.findIndex((m) => m.position.x === primary.position.x && m.position.y === primary.position.y);
  return i < 0 ? 0 : i;
}

export const HINT_BOTTOM_GAP = 28;

export interface HintPlace {
  index: number;
  /** Centre x and bottom y of the hint bubble. */
  x: number;
  y: number;
}

/** The hint moves to the monitor holding the point when that is another monitor than its own. */
export function placeHint(rects: RegionRect[], point: { x: number; y: number }, current: HintPlace | null): HintPlace | null {
  const index = rects.findIndex((r) => point.x >= r.x && point.x < r.x + r.w && point.y >= r.y && point.y < r.y + r.h);
  if (index < 0 || index === current?.index) return current;
  const r = rects[index];
  return { index, x: r.x + r.w / 2, y: r.y + r.h - HINT_BOTTOM_GAP };
}

export function spanRect(a: { x: number; y: number }, b: { x: number; y: number }): RegionRect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
}

/** A drag rectangle shows once either side exceeds this; it counts as a drag above 15. */
export const DRAG_SHOW = 8;
export const DRAG_COUNTS = 15;

export type ReleaseAction =
  | { kind: 'start'; hwnd: number; region: RegionRect | null; autoTrim: boolean }
  | { kind: 'close' };

export function releaseAction(
  drag: RegionRect | null,
  pressHit: WindowHit | null,
  hit: WindowHit | null,
  wholeWindow: boolean,
): ReleaseAction {
  if (drag && drag.w > DRAG_COUNTS && drag.h > DRAG_COUNTS) {
    if (!pressHit) return { kind: 'close' };
    return { kind: 'start', hwnd: pressHit.hwnd, region: drag, autoTrim: true };
  }
  if (!hit) return { kind: 'close' };
  if (!wholeWindow && hit.scroll) return { kind: 'start', hwnd: hit.hwnd, region: hit.scroll, autoTrim: true };
  // No area found: the run finds what moves from its frames. The whole window chosen: kept whole.
  return { kind: 'start', hwnd: hit.hwnd, region: null, autoTrim: !wholeWindow };
}

/** The least time between two hit requests. */
export const HIT_INTERVAL_MS = 40;
