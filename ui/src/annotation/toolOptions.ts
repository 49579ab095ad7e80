// Per-tool style remembered in local storage, shared by both editing surfaces.
import type { BlurLevel, Tool } from './model';

export const TOOL_OPTS_KEY = 'editor.toolOpts.v1';

export interface ToolOption {
  color?: string;
  sw?: number;
  fill?: boolean;
  font?: string;
  blurIntensity?: BlurLevel;
}
export type ToolOptionsMap = Partial<Record<Tool, ToolOption>>;

export interface StorageLike {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}

export function defaultStorage(): StorageLike | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function readToolOptions(st: StorageLike | null = defaultStorage()): ToolOptionsMap {
  try {
    const raw = st?.getItem(TOOL_OPTS_KEY);
    if (!raw) return {};
    const v: unknown = JSON.parse(raw);
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
    return v as ToolOptionsMap;
  } catch {
    return {};
  }
}

export function writeToolOption<K extends keyof ToolOption>(tool: Tool, key: K, value: ToolOption[K], st: StorageLike | null = defaultStorage()): void {
  try {
    const all = readToolOptions(st);
    const entry = typeof all[tool] === 'object' && all[tool] !== null ? { ...all[tool] } : {};
    entry[key] = value;
    all[tool] = entry;
    st?.setItem(TOOL_OPTS_KEY, JSON.stringify(all));
  } catch {
    // storage failures are not the user's concern
  }
}

export interface Style {
  color: string;
  sw: number;
  fill: boolean;
  font: string;
  blur: BlurLevel;
}

export type StyleKey = 'color' | 'sw' | 'fill' | 'font' | 'blur';

/** Present keys replace the current style; absent keys keep it. */
export function applyToolOptions(style: Style, opt: ToolOption | undefined): Style {
  if (!opt || typeof opt !== 'object') return style;
  const s = { ...style };
  if (typeof opt.color === 'string') s.color = opt.color;
  if (typeof opt.sw === 'number') s.sw = opt.sw;
  if (typeof opt.fill === 'boolean') s.fill = opt.fill;
  if (typeof opt.font === 'string') s.font = opt.font;
  if (opt.blurIntensity === 8 || opt.blurIntensity === 16 || opt.blurIntensity === 32) s.blur = opt.blurIntensity;
  return s;
}
