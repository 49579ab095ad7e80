// Colour maths of the picker: HSL <-> "#rrggbb", field position <-> colour.

const clamp01 = (v: number): number => Math.max(0, Math.min(1, v));
const hex2 = (v: number): string => Math.round(Math.max(0, Math.min(255, v))).toString(16).padStart(2, '0');

export function rgbToHex(r: number, g: number, b: number): string {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

/** h in degrees, s and l in 0..1. */
export function hslToHex(h: number, s: number, l: number): string {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  let r: number, g: number, b: number;
  if (hp < 1) [r, g, b] = [c, x, 0];
  else if (hp < 2) [r, g, b] = [x, c, 0];
  else if (hp < 3) [r, g, b] = [0, c, x];
  else if (hp < 4) [r, g, b] = [0, x, c];
  else if (hp < 5) [r, g, b] = [x, 0, c];
  else [r, g, b] = [c, 0, x];
  const m = l - c / 2;
  return rgbToHex((r + m) * 255, (g + m) * 255, (b + m) * 255);
}

export function hexToRgb(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(hex);
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function hexToHsl(hex: string): { h: number; s: number; l: number } | null {
  const rgb = hexToRgb(hex);
  if (!rgb) return null;
  const [r, g, b] = rgb.map((v) => v / 255);
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = 60 * (((g - b) / d) % 6);
  else if (max === g) h = 60 * ((b - r) / d + 2);
  else h = 60 * ((r - g) / d + 4);
  if (h < 0) h += 360;
  return { h, s, l };
}

export const FIELD_SIZE = 220;

/** The colour at a position of the 220 × 220 field. */
export function colourAt(x: number, y: number): { hex: string; fx: number; fy: number } {
  const fx = clamp01(x / FIELD_SIZE), fy = clamp01(y / FIELD_SIZE);
  const hue = Math.min(358, 360 * fx);
  return { hex: hslToHex(hue, 1, 0.5 + 0.5 * fy), fx, fy };
}

/** Where the marker sits for a colour given from outside. */
export function markerFor(hex: string): { fx: number; fy: number } {
  const hsl = hexToHsl(hex);
  if (!hsl) return { fx: 0, fy: 0 };
  return { fx: clamp01(hsl.h / 360), fy: clamp01((hsl.l - 0.5) * 2) };
}

/** A typed hex text: "#RRGGBB" or "RRGGBB" (case kept, "#" put in front); else null. */
export function parseHexInput(text: string): string | null {
  const t = text.trim();
  if (/^#[0-9a-fA-F]{6}$/.test(t)) return t;
  if (/^[0-9a-fA-F]{6}$/.test(t)) return `#${t}`;
  return null;
}

/** An R, G or B input: empty counts as 0; clamped to 0..255 and rounded. */
export function channelInput(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  const v = Number(t);
  if (!Number.isFinite(v)) return 0;
  return Math.round(Math.max(0, Math.min(255, v)));
}
